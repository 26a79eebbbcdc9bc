#include "launcher/launcherservice.h"

#include <QDateTime>

// The update flow in its simplest form: no manifest is ever found, so every check ends at once
// without an offer and the countdown and launch carry on as they would after a real empty check.

namespace {

const qint64 kRepairCheckThrottleMs = 30000;

} // namespace

void LauncherService::requestUpdateCheck(bool fromRepairMode)
{
    if (m_updatesHandled)
        return;
    if (m_state != Idle && m_state != Countdown && m_state != RepairMode)
        return;
    if (m_hasVerifiedUpdate) {
        computeUpdatePromptMode();
        emit updatePromptChanged(m_promptMode);
        return;
    }
    if (m_updateCheckDone)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (fromRepairMode && m_lastCheckStartMs > 0 && now - m_lastCheckStartMs < kRepairCheckThrottleMs) {
        appendLog(QStringLiteral("修复模式下更新检查命中节流窗口（%1 秒），跳过重复请求。")
                      .arg(kRepairCheckThrottleMs / 1000));
        return;
    }
    startUpdateCheck();
}

void LauncherService::startUpdateCheck()
{
    if (m_checkTaskRunning || m_updateCheckWatcher.isRunning() || m_updatesHandled)
        return;
    m_lastCheckStartMs = QDateTime::currentMSecsSinceEpoch();
    m_countdownWasRunning = m_state == Countdown;
    if (m_state != Countdown && m_state != UpdateCheck)
        setState(UpdateCheck);
    onUpdateCheckFinished();
}

void LauncherService::onUpdateCheckFinished()
{
    m_checkTaskRunning = false;
    const bool launch = m_launchAfterCheck;
    m_launchAfterCheck = false;
    m_updateCheckDone = true;
    m_hasVerifiedUpdate = false;
    if (launch)
        launchTarget();
    else
        resumeAfterUpdateCheck();
    notifyUpdateTaskActive();
}

void LauncherService::onComponentSetupFinished()
{
    m_updatesHandled = true;
    m_hasVerifiedUpdate = false;
    notifyUpdateTaskActive();
}

void LauncherService::onApplyUpdateFinished()
{
    notifyUpdateTaskActive();
}

void LauncherService::computeUpdatePromptMode()
{
    if (!m_hasVerifiedUpdate)
        m_promptMode = None;
    else if (m_manifestState.fromUsb)
        m_promptMode = UsbBanner;
    else if (m_remindLaterThisRun)
        m_promptMode = BadgeOnly;
    else
        m_promptMode = OnlineBanner;
}

void LauncherService::reevaluateCachedManifest()
{
}

void LauncherService::applySelectedUpdates()
{
    if (!m_hasVerifiedUpdate) {
        emit applyUpdateFinished(false, tr("当前没有可应用的已验证更新。"));
        return;
    }
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务正在进行中..."));
        return;
    }
    m_cancelRequested.storeRelease(0);
    const UpdateSelection &s = m_updateSelection;
    if (!s.project && !s.runtime && !s.launcher && !s.editor && !s.pythonTools) {
        emit applyUpdateFinished(false, tr("未选择任何更新内容。"));
        return;
    }
    emit applyUpdateFinished(false, tr("当前没有可应用的已验证更新。"));
}

UpdateAvailability LauncherService::availableUpdateItems() const
{
    const UpdateAvailability::Item none{false, tr("当前没有可应用的已验证更新。")};
    UpdateAvailability items;
    items.project = none;
    items.runtime = none;
    items.launcher = none;
    items.editor = none;
    items.pythonTools = none;
    return items;
}

void LauncherService::setUpdateSelection(const UpdateSelection &selection)
{
    m_updateSelection = selection;
}

void LauncherService::remindUpdateLater()
{
    if (!m_hasVerifiedUpdate)
        return;
    m_remindLaterThisRun = true;
    m_promptMode = BadgeOnly;
    setStatusText(tr("已设为下次启动再提醒。本次可继续启动。"));
    emit updatePromptChanged(BadgeOnly);
    resumeCountdown();
    if (m_state == Idle || m_state == Precheck || m_state == UpdateCheck)
        setState(RepairMode);
}

void LauncherService::skipThisOnlineVersion()
{
    if (!m_hasVerifiedUpdate || m_manifestState.fromUsb)
        return;
    m_promptMode = BadgeOnly;
    setStatusText(tr("已跳过此在线版本提示。可通过「有更新」再次打开更新。"));
    emit updatePromptChanged(BadgeOnly);
    resumeCountdown();
    if (m_state == Idle || m_state == Precheck || m_state == UpdateCheck)
        setState(RepairMode);
}

bool LauncherService::hasUpdateBadge() const
{
    return m_hasVerifiedUpdate && !m_manifestState.fromUsb;
}

QString LauncherService::launcherVersion() const
{
    return QString();
}

QString LauncherService::versionSummary() const
{
    const QString unknown = tr("未知");
    return tr("版本：Launcher %1 / Runtime %2 / Editor %3").arg(unknown, unknown, unknown);
}
