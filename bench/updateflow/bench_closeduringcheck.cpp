// How long closing the launcher takes while its update check is busy. Two cases: the manifest
// request waits on a server that never answers (the cancel flag ends it), and the request failed
// at once and the PowerShell fallback sleeps (the controller stops waiting after its 3000 ms).
// Usage: bench_closeduringcheck [iterations]

#include "launcher/launcherservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A port that accepts connections and never says a word: the TLS handshake waits forever.
quint16 silentPort(QTcpServer *server)
{
    server->listen(QHostAddress::LocalHost);
    return server->serverPort();
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A stand-in for PowerShell on the search path that sleeps and fails.
bool installSleepingFallback(const QString &folder)
{
    QFile script(folder + QStringLiteral("/powershell"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\nsleep 6\nexit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(folder) + ':' + qgetenv("PATH"));
    return true;
}

double closeDuringCheck(const QString &host)
{
    qputenv("VANTREL_UPDATE_HOST", host.toUtf8());
    auto *service = new LauncherService;
    service->initialize();
    service->enterRepairMode();
    // The check is queued; let it start and reach its request.
    QElapsedTimer settle;
    settle.start();
    while (!service->isUpdateTaskActive() && settle.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(300);

    QElapsedTimer clock;
    clock.start();
    delete service;
    const double ms = clock.nsecsElapsed() / 1.0e6;
    QThreadPool::globalInstance()->waitForDone();
    return ms;
}

void report(const char *name, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%-28s median %8.1f ms   max %8.1f ms   (%zu runs)\n", name, samples[samples.size() / 2],
                samples.back(), samples.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("VANTREL_UPDATE_ROOTS");
    QStandardPaths::setTestModeEnabled(true);
    if (!installSleepingFallback(home.path())) {
        std::fprintf(stderr, "cannot write the PowerShell stand-in\n");
        return 1;
    }

    QTcpServer silent;
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silentPort(&silent));
    const QString closedHost = QStringLiteral("127.0.0.1:%1").arg(closedPort());

    std::vector<double> waiting, fallback;
    for (int i = 0; i < iterations; ++i) {
        waiting.push_back(closeDuringCheck(silentHost));
        fallback.push_back(closeDuringCheck(closedHost));
    }
    report("request-waiting-on-server", waiting);
    report("fallback-sleeping", fallback);
    return 0;
}
