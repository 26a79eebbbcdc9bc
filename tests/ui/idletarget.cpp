// Stands in for a runtime that keeps running: it waits the seconds it is given (60 by default).
// A program of its own, so that the window tests run the same under Wine.

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
