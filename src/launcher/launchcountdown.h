#pragma once

#include <QString>
#include <QTimer>

// The countdown to the automatic launch: the seconds left, the one-second timer that drives it,
// and why it stands still although seconds are left. The controller says when it runs and what
// the state becomes; this keeps the count and the holds.
class LaunchCountdown
{
public:
    static constexpr int kDefaultSeconds = 5;
    static constexpr int kSecondMs = 1000;

    LaunchCountdown();

    // The length `requested` names (whole seconds, 1 up to the default) for a launcher without a
    // screen, as the suite runs it; the default for any other, or for anything else requested. On a
    // screen the operator always has the full time to press F8.
    static int lengthFor(const QString &requested, const QString &platformName);
    // The full length from now on; the seconds left are not touched.
    void setLength(int seconds) { m_length = seconds; }
    // How long one of its seconds lasts on the timer; a whole second unless a test makes it shorter.
    void setSecondMs(int ms) { m_timer.setInterval(ms); }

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
    int m_length = kDefaultSeconds;
    int m_secondsRemaining = kDefaultSeconds;
    Hold m_hold = Hold::None;
};
