#include "launcher/updatecheckrun.h"

void UpdateCheckRun::begin(const QString &projectPath, qint64 nowMs)
{
    m_running = true;
    m_startedMs = nowMs;
    m_projectPath = projectPath;
}
