/*
 * Restarts the clock at each begin(), so the kLimitMs allowance counts from the latest wait.
 */
#include "launcher/startupsettingswait.h"

StartupSettingsWait::StartupSettingsWait()
{
    m_timer.setInterval(kRetryMs);
}

void StartupSettingsWait::begin()
{
    m_clock.start();
    m_timer.start();
}

StartupSettings StartupSettingsWait::retry()
{
    return SettingsDatabase::instance().readStartupSettings();
}
