// Time from exec to the first top-level window mapped, for the launcher (a later start: its data
// folder and database already exist) and for a bare Qt dialog program of the same shape (a label in
// a layout), under a private Xvfb server. Runs in pairs whose order alternates, after a warm-up of
// both; prints the medians of each, the min and median of the pairs' ratios, and "MISSED" beside a
// median ratio over the goal.
// Usage: bench_windowmapped [pairs [launcher [peer]]] (the built ones by default); exits 1 when a program did not map its window, 2 on a missed goal.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Starts a virtual X server, launches two programs on it in turn and measures how long each takes
// to show a window. The benchmark holds its own xcb connection and listens on the root window, so
// it sees the map events of other processes without their help. The listener must be registered
// before the first launch, and the same connection then serves each measurement. One unrecorded
// launch of each program precedes the recorded ones.
struct Display
{
    QProcess server;
    QString name;
    // Stays null until startDisplay succeeds; main disconnects it before it stops the server.
    xcb_connection_t *connection = nullptr;
};

// A private server on the first display number without a lock file.
bool startDisplay(Display &display)
{
    for (int number = 90; number < 140; ++number) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        display.name = QStringLiteral(":%1").arg(number);
        display.server.start(QStringLiteral("Xvfb"), {display.name, QStringLiteral("-screen"), QStringLiteral("0"),
                                                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                      QStringLiteral("tcp")});
        // If the program cannot be started at all, another display number would not help, so the
        // search ends here.
        if (!display.server.waitForStarted(5000))
            return false;
        // The process runs before its socket accepts clients, so connecting is retried for up to
        // 100 * 50 ms = 5 s.
        for (int attempt = 0; attempt < 100; ++attempt) {
            QThread::msleep(50);
            xcb_connection_t *connection = xcb_connect(display.name.toLocal8Bit().constData(), nullptr);
            if (!xcb_connection_has_error(connection)) {
                display.connection = connection;
                return true;
            }
            // xcb_connect returns an object even on failure, and that object must be released too.
            xcb_disconnect(connection);
            if (display.server.state() != QProcess::Running)
                break;
        }
        // The old process has to be finished before the same QProcess can start again with the
        // next number.
        display.server.kill();
        display.server.waitForFinished();
    }
    return false;
}

void watchTopLevelMaps(xcb_connection_t *connection)
{
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // On the root window this mask reports maps of its direct children. With no window manager to
    // reparent them, those are the programs' top-level windows.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests; without the flush the server might not know of the mask when the first
    // program starts.
    xcb_flush(connection);
}

// Milliseconds from the start of `program` to the map of its first ordinary top-level window;
// negative when it did not map one within the time-out.
double timeToMapped(xcb_connection_t *connection, const QString &program, const QProcessEnvironment &environment)
{
    // Events left over from the previous program would otherwise be taken for this one's window.
    // xcb hands over ownership of each event, hence the free.
    while (xcb_generic_event_t *stale = xcb_poll_for_event(connection))
        std::free(stale);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    double mapped = -1;
    pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (mapped < 0 && timer.elapsed() < 10000) {
        // The 100 ms limit lets the loop check its 10 s deadline even when no event arrives.
        if (poll(&wait, 1, 100) <= 0)
            continue;
        // Empties the queue completely, because poll() watches only the socket and would not wake
        // for events xcb has already read.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            // The mask drops the top bit, which marks events sent by another client; the second
            // test keeps the first map's time.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                // Windows with override_redirect, such as menus and tooltips, bypass window
                // management and do not count.
                if (!map->override_redirect)
                    mapped = timer.nsecsElapsed() / 1e6;
            }
            std::free(event);
        }
        // A broken connection would keep poll() returning at once and spin until the deadline.
        if (xcb_connection_has_error(connection))
            break;
    }
    process.terminate();
    // The program must be gone before the next measurement, so one that ignores the polite request
    // is killed after 3 s.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
    return mapped;
}

constexpr double kGoal = 1.10;
constexpr int kWarmUpRuns = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    Display display;
    if (!startDisplay(display)) {
        std::fprintf(stderr, "could not start Xvfb (Debian package xvfb)\n");
        return 1;
    }
    watchTopLevelMaps(display.connection);

    // Both programs see the same fresh per-user folders; the launcher's first start makes its data
    // folder and database, so every measured start is a later start.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString launcher = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VANTREL_LAUNCHER);
    const QString bare = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(VANTREL_BARE_DIALOG);
    // The first start of the launcher makes its data folder and database; the rest warms the caches.
    for (int run = 0; run < kWarmUpRuns; ++run) {
        if (timeToMapped(display.connection, launcher, environment) < 0
            || timeToMapped(display.connection, bare, environment) < 0) {
            std::fprintf(stderr, "a program did not map its window\n");
            return 1;
        }
    }

    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double oursMs = 0;
        double peerMs = 0;
        if (pair % 2 == 0) {
            peerMs = timeToMapped(display.connection, bare, environment);
            oursMs = timeToMapped(display.connection, launcher, environment);
        } else {
            oursMs = timeToMapped(display.connection, launcher, environment);
            peerMs = timeToMapped(display.connection, bare, environment);
        }
        if (oursMs < 0 || peerMs < 0) {
            std::fprintf(stderr, "a program did not map its window (pair %d)\n", pair + 1);
            return 1;
        }
        ours.push_back(oursMs);
        peer.push_back(peerMs);
        ratios.push_back(oursMs / peerMs);
    }
    const double ratioMin = *std::min_element(ratios.begin(), ratios.end());
    const double ratioMedian = median(ratios);
    std::printf("exec to window mapped, later start, %d pairs in alternating order after %d warm-up runs, Xvfb\n",
                pairs, kWarmUpRuns);
    std::printf("launcher     median %7.1f ms  min %7.1f ms\n", median(ours), *std::min_element(ours.begin(), ours.end()));
    std::printf("bare dialog  median %7.1f ms  min %7.1f ms\n", median(peer), *std::min_element(peer.begin(), peer.end()));
    std::printf("ratio        min %.3fx  median %.3fx (goal: at most %.2fx) %s\n", ratioMin, ratioMedian, kGoal,
                ratioMedian <= kGoal ? "ok" : "MISSED");

    xcb_disconnect(display.connection);
    display.server.terminate();
    display.server.waitForFinished(3000);
    return ratioMedian <= kGoal ? 0 : 2;
}
