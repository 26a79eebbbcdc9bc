#pragma once

#include "env/settingsdatabase.h"

#include <QElapsedTimer>
#include <QTimer>

// A start whose settings another program's lock keeps unreadable waits for them, tried again on a
// short timer while the window is up, for at most kLimitMs in all. The controller connects the
// timer and decides what follows; this keeps the clock and the tries.
class StartupSettingsWait
{
public:
    static constexpr int kLimitMs = 5000;
    static constexpr int kRetryMs = 50;

    StartupSettingsWait();

    // Its timeout is the controller's next try.
    QTimer &timer() { return m_timer; }

    void begin();
    void end() { m_timer.stop(); }
    bool isWaiting() const { return m_timer.isActive(); }

    // One more read; Locked while the lock lasts.
    StartupSettings retry();
    bool hasTimedOut() const { return m_clock.isValid() && m_clock.elapsed() >= kLimitMs; }
    qint64 waitedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};
