#include "launcher/launcherservice.h"

#include "launcher/updatepromptpolicy.h"
#include "update/updatecheck.h"

#include <QDateTime>

// The controller's side of updates: start the check, take over its result, decide how the offer
// is shown and start the chosen update tasks.

namespace {

const qint64 kRepairCheckThrottleMs = 30000;

} // namespace

void LauncherService::requestUpdateCheck(bool fromRepairMode)
{
    if (m_offer.isHandled())
        return;
    if (m_state != Idle && m_state != Countdown && m_state != RepairMode)
        return;
    if (m_offer.isOffered()) {
        computeUpdatePromptMode();
        emit updatePromptChanged(m_promptMode);
        return;
    }
    if (m_offer.checkDone())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (fromRepairMode && m_journal.checkRun().startedWithin(now, kRepairCheckThrottleMs)) {
        appendLog(QStringLiteral("修复模式下更新检查命中节流窗口（%1 秒），跳过重复请求。")
                      .arg(kRepairCheckThrottleMs / 1000));
        return;
    }
    startUpdateCheck();
}

void LauncherService::startUpdateCheck()
{
    if (m_journal.isCheckActive() || m_offer.isHandled())
        return;
    // Begun before the task is announced, so that its start already reports an active task.
    m_journal.checkRun().begin(m_projectPath, QDateTime::currentMSecsSinceEpoch());
    const QString taskId = startUpdateTask(QStringLiteral("check"));
    m_countdown.holdForCheck(m_state == Countdown);
    if (m_state != Countdown && m_state != UpdateCheck)
        setState(UpdateCheck);
    reportUpdateTaskProgress(taskId, QStringLiteral("check"), -1, QStringLiteral("detail:fetch-manifest"));
    m_journal.runCheck(m_projectPath, UpdateCheck::serverHostSetting());
}

void LauncherService::onUpdateCheckFinished()
{
    m_journal.checkRun().end();
    const QFuture<UpdateCheckResult> future = m_journal.checkWatcher().future();
    const UpdateCheckResult result = future.resultCount() > 0 ? future.result() : UpdateCheckResult();
    const bool launch = m_pendingLaunch.take(PendingLaunch::AfterCheck);

    logTaskPhase(QStringLiteral("check"), 0, result.hasUpdate ? QStringLiteral("found") : QStringLiteral("none"));

    if (result.cancelled()) {
        setStatusText(tr("更新检查已取消。"));
    } else if (m_journal.checkRun().projectPath() != m_projectPath) {
        // Another project was chosen while the check ran: its offer would be applied to the wrong
        // folder. It is dropped, and the next request checks the chosen project.
        appendLog(QStringLiteral("Update check result for %1 dropped: project changed to %2")
                      .arg(m_journal.checkRun().projectPath(), m_projectPath));
    } else {
        if (result.hasUpdate) {
            m_offer.offer(result.state, result.message);
            computeUpdatePromptMode();
            emit updateSuggestionReady(m_offer.summary());
            emit updatePromptChanged(m_promptMode);
            if (UpdatePromptPolicy::isBanner(m_promptMode)) {
                m_countdown.endCheckHold();
                pauseCountdownForPrompt();
                setStatusText(m_offer.waitingStatusText());
                notifyUpdateTaskActive();
                return;
            }
        } else {
            m_offer.findNothingNew();
            setStatusText(result.message.isEmpty() ? tr("无可用更新，将启动当前版本。") : result.message);
        }
    }

    if (launch)
        launchTarget();
    else
        resumeAfterUpdateCheck();
    notifyUpdateTaskActive();
}

void LauncherService::computeUpdatePromptMode()
{
    m_promptMode = UpdatePromptPolicy::mode(m_offer, m_projectPath);
}

void LauncherService::reevaluateCachedManifest()
{
    if (!m_offer.reevaluate(m_projectPath))
        return;
    emit updateSuggestionReady(m_offer.summary());
    computeUpdatePromptMode();
    emit updatePromptChanged(m_promptMode);
    if (UpdatePromptPolicy::isBanner(m_promptMode))
        setStatusText(m_offer.waitingStatusText());
}

UpdateAvailability LauncherService::availableUpdateItems() const
{
    return UpdatePromptPolicy::availableItems(m_offer, m_projectPath);
}

void LauncherService::applySelectedUpdates()
{
    // A refusal keeps the status that asked the operator; the log has the answer before the window's box waits.
    const auto refuse = [this](const QString &text) {
        appendLog(text);
        emit applyUpdateFinished(false, text);
    };
    if (!m_offer.isOffered()) {
        refuse(UpdatePromptPolicy::noVerifiedUpdateText());
        return;
    }
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务正在进行中..."));
        return;
    }
    m_journal.cancel().reset();
    const QString refusal = UpdatePromptPolicy::selectionRefusal(m_offer, m_updateSelection, m_projectPath);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }

    if (m_updateSelection.project) {
        setState(ApplyingUpdate);
        const QString taskId = startUpdateTask(QStringLiteral("apply"));
        setStatusText(tr("正在应用更新（后台执行）..."));
        reportUpdateTaskProgress(taskId, QStringLiteral("check"), -1, QStringLiteral("detail:verify-manifest"));
        startProjectApply();
        return;
    }

    startUpdateTask(QStringLiteral("setup"));
    startComponentSetup();
}

void LauncherService::remindUpdateLater()
{
    if (!m_offer.isOffered())
        return;
    m_offer.remindLaterThisRun();
    showBadgeOnly(tr("已设为下次启动再提醒。本次可继续启动。"));
}

void LauncherService::skipThisOnlineVersion()
{
    if (!m_offer.isOffered() || m_offer.manifest().fromUsb)
        return;
    m_offer.skipOnlineVersion(m_projectPath);
    showBadgeOnly(tr("已跳过此在线版本提示。可通过「有更新」再次打开更新。"));
}

void LauncherService::showBadgeOnly(const QString &status)
{
    m_promptMode = BadgeOnly;
    setStatusText(status);
    emit updatePromptChanged(BadgeOnly);
    resumeCountdown();
    if (m_state == Idle || m_state == Precheck || m_state == UpdateCheck)
        setState(RepairMode);
}
