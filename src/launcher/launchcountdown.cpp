/*
 * Keeps the seconds, a repeating timer and one hold reason at a time; a new hold replaces the old
 * one, and each end call clears only its own kind.
 */
#include "launcher/launchcountdown.h"

namespace {

const int kCountdownSeconds = 5;

} // namespace

LaunchCountdown::LaunchCountdown()
    : m_secondsRemaining(kCountdownSeconds)
{
    m_timer.setInterval(1000);
    m_timer.setSingleShot(false);
}

void LaunchCountdown::reset()
{
    m_secondsRemaining = kCountdownSeconds;
}

void LaunchCountdown::pauseForPrompt()
{
    if (!m_timer.isActive())
        return;
    m_hold = Hold::PausedForPrompt;
    m_timer.stop();
}

bool LaunchCountdown::endPromptPause()
{
    if (m_hold != Hold::PausedForPrompt)
        return false;
    m_hold = Hold::None;
    return true;
}

void LaunchCountdown::holdForCheck(bool counting)
{
    // Without a running countdown an old check hold is dropped, but a banner pause stays.
    if (counting)
        m_hold = Hold::ResumeAfterCheck;
    else if (m_hold == Hold::ResumeAfterCheck)
        m_hold = Hold::None;
}

bool LaunchCountdown::endCheckHold()
{
    if (m_hold != Hold::ResumeAfterCheck)
        return false;
    m_hold = Hold::None;
    return true;
}
