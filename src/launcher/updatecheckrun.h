#pragma once

#include <QString>

// The bookkeeping of the update check task: whether it is being started or runs, when the last
// one started (for the repair-mode throttle) and which project it evaluates.
class UpdateCheckRun
{
public:
    void begin(const QString &projectPath, qint64 nowMs);
    void end() { m_running = false; }

    bool isRunning() const { return m_running; }
    qint64 startedMs() const { return m_startedMs; }
    QString projectPath() const { return m_projectPath; }
    // Whether a repair-mode request at `nowMs` comes within `windowMs` of the last start.
    bool startedWithin(qint64 nowMs, qint64 windowMs) const { return m_startedMs > 0 && nowMs - m_startedMs < windowMs; }
    // Whether a repair-mode request at `nowMs` is skipped because a check started shortly before;
    // the skip is logged.
    bool skipsRepairRequest(qint64 nowMs) const;

private:
    bool m_running = false;
    qint64 m_startedMs = 0;
    QString m_projectPath;
};
