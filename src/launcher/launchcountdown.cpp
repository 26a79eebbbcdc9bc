/*
 * Keeps the seconds left and one hold reason beside a repeating timer. Both kinds of hold share a
 * single field, so a new one replaces the old, and each end function clears its own kind alone.
 */
#include "launcher/launchcountdown.h"

namespace {

const char kNoScreenPlatform[] = "offscreen";

} // namespace

LaunchCountdown::LaunchCountdown()
{
    m_timer.setInterval(kSecondMs);
    m_timer.setSingleShot(false);
}

int LaunchCountdown::lengthFor(const QString &requested, const QString &platformName)
{
    if (requested.isEmpty() || platformName != QLatin1String(kNoScreenPlatform))
        return kDefaultSeconds;
    bool ok = false;
    const int seconds = requested.toInt(&ok);
    // On the screenless platform "3" gives 3, while "0", "7" and "abc" give 5.
    return ok && seconds >= 1 && seconds <= kDefaultSeconds ? seconds : kDefaultSeconds;
}

void LaunchCountdown::reset()
{
    m_secondsRemaining = m_length;
}

void LaunchCountdown::pauseForPrompt()
{
    // With the timer already stopped, a hold for a check stays as it is.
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
