#pragma once

#include "update/tasks/updateprogresssink.h"

#include <QElapsedTimer>
#include <QString>

// Where the downloads of the current worker thread report their progress while the scope lives:
// a task body opens one around the work that downloads, and every download on that thread reports
// phase "download" with the percent (-1 when the total is unknown) and a detail such as
// "12.0 / 500.0 MiB, 2.4 MiB/s", a few times a second. Without a scope, reports go nowhere.
class DownloadProgressScope
{
public:
    explicit DownloadProgressScope(UpdateProgressSink sink);
    ~DownloadProgressScope();
    DownloadProgressScope(const DownloadProgressScope &) = delete;
    DownloadProgressScope &operator=(const DownloadProgressScope &) = delete;

    // A download on this thread starts; `done` counts bytes already there from an earlier try.
    static void started(qint64 done);
    // `done` bytes of `total` (-1 when unknown); `final` reports even if one was just sent.
    static void report(qint64 done, qint64 total, bool final = false);

    static QString detailText(qint64 done, qint64 total, double bytesPerSecond);

private:
    UpdateProgressSink m_sink;
    DownloadProgressScope *m_outer;
    QElapsedTimer m_clock;
    qint64 m_lastReportMs = -1;
    qint64 m_windowStartMs = 0;
    qint64 m_windowStartBytes = 0;
    double m_rate = 0;
};
