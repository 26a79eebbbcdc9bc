/*
 * Records when an update check began and holds back repair-mode requests that follow too closely.
 */
#include "launcher/updatecheckrun.h"

#include "env/launcherlog.h"

namespace {

const qint64 kRepairCheckThrottleMs = 30000;

} // namespace

void UpdateCheckRun::begin(const QString &projectPath, qint64 nowMs)
{
    m_running = true;
    m_startedMs = nowMs;
    m_projectPath = projectPath;
}

bool UpdateCheckRun::skipsRepairRequest(qint64 nowMs) const
{
    // After a start at 100000, a request at 129999 is skipped and one at 130000 is not.
    if (!startedWithin(nowMs, kRepairCheckThrottleMs))
        return false;
    LauncherLog::append(QStringLiteral("修复模式下更新检查命中节流窗口（%1 秒），跳过重复请求。")
                            .arg(kRepairCheckThrottleMs / 1000));
    return true;
}
