#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

int main(int argc, char *argv[]);

namespace {

std::string toAnsi(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

} // namespace

// The launcher is a GUI-subsystem program, so no console window opens with it. The process command
// line becomes the argument vector in the ANSI code page and main's result is the exit code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(toAnsi(wide[i]));
    if (wide)
        LocalFree(wide);

    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return main(static_cast<int>(arguments.size()), argv.data());
}
