#include "launcher/launcherservice.h"

#include "env/settingsdatabase.h"
#include "launcher/updatepromptpolicy.h"
#include "launcher/updatetaskreport.h"
#include "update/net/downloadoptions.h"
#include "update/trust/manifestfreshness.h"
#include "update/tasks/updatecheck.h"

#include <QDateTime>

using namespace LauncherState;
using Phase = UpdateTaskProgress::Phase;
using Detail = UpdateTaskProgress::Detail;

// The controller's side of updates: start the check and take over its result, decide how the
// offer is shown, start the chosen update tasks and take over their results in the GUI thread.

void LauncherService::requestUpdateCheck(bool fromRepairMode)
{
    if (m_offer.isHandled() || (m_state != Idle && m_state != Countdown && m_state != RepairMode))
        return;
    if (m_offer.isOffered()) {
        announcePromptMode();
        return;
    }
    if (m_offer.checkDone())
        return;
    if (!fromRepairMode || !m_journal.checkRun().skipsRepairRequest(m_nowMs()))
        startUpdateCheck();
}

void LauncherService::startUpdateCheck()
{
    if (m_journal.isCheckActive() || m_offer.isHandled())
        return;
    // Begun before the task is announced, so that its start already reports an active task.
    m_journal.checkRun().begin(m_projectPath, m_nowMs());
    const QString taskId = startUpdateTask(QStringLiteral("check"));
    m_countdown.holdForCheck(m_state == Countdown);
    if (m_state != Countdown && m_state != LauncherState::UpdateCheck)
        setState(LauncherState::UpdateCheck);
    reportTaskStep(taskId, Phase::Check, Detail::FetchManifest);
    // Settings are read and written in this thread only: the check gets the mark as a value.
    m_journal.runCheck(m_installation, m_projectPath, UpdateCheck::serverHostSetting(m_installation),
                       ManifestFreshness::fromSettings(UpdateTaskLink::logSink()));
}

void LauncherService::onUpdateCheckFinished()
{
    const UpdateCheckResult result = m_journal.finishCheck();
    const bool launch = m_pendingLaunch.take(PendingLaunch::AfterCheck);
    // Whatever becomes of the offer, the manifest was verified and evaluated: older ones are stale now.
    ManifestFreshness::recordEvaluated(result.evaluatedPublishedAt, QDateTime::currentDateTimeUtc(),
                                       UpdateTaskLink::logSink());

    // The offer's summary, once per check: the re-evaluations of every status refresh log nothing.
    if (result.hasUpdate && !result.message.isEmpty())
        appendLog(result.message);
    logTaskPhase(Phase::Check, result.hasUpdate ? QStringLiteral("found") : QStringLiteral("none"));

    if (result.cancelled()) {
        setStatusText(tr("更新检查已取消。"));
    } else if (m_journal.checkRun().projectPath() != m_projectPath) {
        // Another project was chosen while the check ran: its offer would be applied to the wrong
        // folder. It is dropped, and the next request checks the chosen project.
        appendLog(QStringLiteral("Update check result for %1 dropped: project changed to %2")
                      .arg(m_journal.checkRun().projectPath(), m_projectPath));
    } else if (result.hasUpdate) {
        m_offer.offer(result.state, result.message);
        computeUpdatePromptMode();
        emit updateSuggestionReady(m_offer.summary());
        emit updatePromptChanged(m_promptMode);
        if (UpdatePromptPolicy::isBanner(m_promptMode)) {
            m_countdown.endCheckHold();
            waitForOperator();
            notifyUpdateTaskActive();
            return;
        }
    } else {
        m_offer.findNothingNew();
        setStatusText(result.message.isEmpty() ? tr("无可用更新，将启动当前版本。") : result.message);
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

void LauncherService::announcePromptMode()
{
    computeUpdatePromptMode();
    emit updatePromptChanged(m_promptMode);
}

void LauncherService::waitForOperator()
{
    pauseCountdownForPrompt();
    setStatusText(m_offer.waitingStatusText());
}

void LauncherService::reevaluateCachedManifest()
{
    if (!m_offer.reevaluate(m_projectPath))
        return;
    emit updateSuggestionReady(m_offer.summary());
    announcePromptMode();
    if (UpdatePromptPolicy::isBanner(m_promptMode))
        setStatusText(m_offer.waitingStatusText());
}

UpdateAvailability LauncherService::availableUpdateItems() const
{
    return UpdatePromptPolicy::availableItems(m_offer, m_projectPath);
}

void LauncherService::applySelectedUpdates()
{
    // A refusal keeps the status that asked the operator.
    if (!m_offer.isOffered()) {
        answerUpdateRequest(UpdateOutcome::Refused, UpdatePromptPolicy::noVerifiedUpdateText());
        return;
    }
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务正在进行中..."));
        return;
    }
    m_journal.cancel().reset();
    const QString refusal = UpdatePromptPolicy::selectionRefusal(m_offer, m_updateSelection, m_projectPath);
    if (!refusal.isEmpty()) {
        answerUpdateRequest(UpdateOutcome::Refused, refusal);
        return;
    }
    // The download limits as stored now; the database is the GUI thread's, the downloads are not.
    DownloadOptions::setCurrent(DownloadOptions::fromSettings());

    if (m_updateSelection.project) {
        setState(ApplyingUpdate);
        const QString taskId = startUpdateTask(QStringLiteral("apply"));
        setStatusText(tr("正在应用更新（后台执行）..."));
        reportTaskStep(taskId, Phase::Check, Detail::VerifyManifest);
        m_journal.runApply(m_installation, m_offer.manifest(), m_projectPath);
        notifyUpdateTaskActive();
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
    if (m_state == Idle || m_state == Precheck || m_state == LauncherState::UpdateCheck)
        setState(RepairMode);
}

void LauncherService::onApplyUpdateFinished()
{
    const ApplyResult result = m_journal.applyWatcher().result();
    if (result.success()) {
        if (!result.updatedProjectPath.isEmpty())
            m_projectPath = result.updatedProjectPath;
        m_projectUpdated = true;
        logTaskPhase(Phase::Apply, result.message);
        startComponentSetup();
        return;
    }
    // A project that was swapped in stays applied even when a cancel came after the last check
    // point; the component setup that follows sees that cancel and stops.
    if (m_journal.cancel().isCancelled() || result.outcome == UpdateOutcome::Cancelled)
        abandonUpdateTask(UpdateOutcome::Cancelled, tr("更新任务已取消。"));
    else
        abandonUpdateTask(result.outcome, UpdateTaskReport::applyFailure(result));
}

void LauncherService::answerUpdateRequest(UpdateOutcome outcome, const QString &text)
{
    // Logged before the window's box waits for the operator.
    appendLog(text);
    m_requestOutcome = outcome;
    emit applyUpdateFinished(outcome == UpdateOutcome::Ok, text);
}

void LauncherService::abandonUpdateTask(UpdateOutcome outcome, const QString &text)
{
    enterState(RepairMode, text);
    answerUpdateRequest(outcome, text);
    notifyUpdateTaskActive();
}

void LauncherService::startComponentSetup()
{
    if (m_journal.setupWatcher().isRunning())
        return;
    m_pendingLaunch.set(PendingLaunch::AfterSetup);
    setState(ApplyingUpdate);
    // The token is not reset here: a new task has just reset it, and a cancel that came while
    // the apply this setup continues was past its last check point must still stop the installers.
    // A setup after a project apply carries on under the apply's id.
    if (m_journal.currentTaskId().isEmpty())
        startUpdateTask(QStringLiteral("setup"));
    reportTaskStep(m_journal.currentTaskId(), Phase::Setup, Detail::SetupPrepare);
    m_journal.runSetup(m_installation, m_offer.manifest(), m_updateSelection);
    notifyUpdateTaskActive();
}

void LauncherService::onComponentSetupFinished()
{
    const ComponentSetupResult result = m_journal.setupWatcher().result();
    const bool launch = m_pendingLaunch.take(PendingLaunch::AfterSetup);
    if (result.cancelled()) {
        abandonUpdateTask(UpdateOutcome::Cancelled, tr("组件更新任务已取消。"));
        return;
    }

    const QString text = UpdateTaskReport::setupDone(result, m_updateSelection.project);
    SettingsDatabase::instance().setDefaultProjectPath(m_projectPath);
    appendLog(text);
    logTaskPhase(Phase::Setup, QString());
    m_offer.closeAfterSetup();
    setStatusText(tr("已处理所选更新内容，正在启动…"));
    m_requestOutcome = UpdateOutcome::Ok;
    notifyUpdateTaskActive();

    // The operator's decision was taken when the update started: the line comes back up first,
    // and the result is reported behind it, so that an unanswered box never keeps it down.
    if (launch)
        launchTarget();
    else
        setState(RepairMode);
    emit applyUpdateFinished(true, text);
}
