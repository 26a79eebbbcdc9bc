#pragma once

#include <QTimer>

// The countdown to the automatic launch: the seconds left, the one-second timer that drives it,
// and why it stands still although seconds are left. The controller says when it runs and what
// the state becomes; this keeps the count and the holds.
class LaunchCountdown
{
public:
    LaunchCountdown();

    // Its timeout is the controller's tick.
    QTimer &timer() { return m_timer; }

    int secondsRemaining() const { return m_secondsRemaining; }
    bool hasSecondsLeft() const { return m_secondsRemaining >= 1; }
    // Back to the full length; the timer is not touched.
    void reset();
    // One second less; the seconds then left.
    int tick() { return --m_secondsRemaining; }

    bool isRunning() const { return m_timer.isActive(); }
    void run() { m_timer.start(); }
    void stop() { m_timer.stop(); }

    // Stopped for an update banner, when it was running; remind-later or skip resumes it.
    void pauseForPrompt();
    bool isPausedForPrompt() const { return m_hold == Hold::PausedForPrompt; }
    // Ends a pause for a banner; whether there was one.
    bool endPromptPause();
    // An update check starts: a countdown running now (`counting`) resumes when the check ends.
    void holdForCheck(bool counting);
    // Ends the hold for a check; whether the countdown ran when the check started.
    bool endCheckHold();
    void clearHold() { m_hold = Hold::None; }

private:
    enum class Hold { None, ResumeAfterCheck, PausedForPrompt };

    QTimer m_timer;
    int m_secondsRemaining;
    Hold m_hold = Hold::None;
};
