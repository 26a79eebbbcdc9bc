#include "launcher/launcherservice.h"

#include "env/settingsdatabase.h"
#include "launcher/updatetaskreport.h"

// The controller's side of the project apply and the component setup: start each task, and take
// over its result in the GUI thread.

void LauncherService::startProjectApply()
{
    m_journal.runApply(m_offer.manifest(), m_projectPath);
    notifyUpdateTaskActive();
}

void LauncherService::onApplyUpdateFinished()
{
    const ApplyResult result = m_journal.applyWatcher().result();

    // A project that was swapped in stays applied even when a cancel came after the last check
    // point; the component setup that follows sees that cancel and stops.
    const bool cancelled = !result.success()
        && (m_journal.cancel().isCancelled() || result.outcome == UpdateOutcome::Cancelled);
    if (cancelled) {
        abandonUpdateTask(tr("更新任务已取消。"));
        return;
    }

    if (result.success()) {
        if (!result.updatedProjectPath.isEmpty())
            m_projectPath = result.updatedProjectPath;
        m_projectUpdated = true;
        logTaskPhase(QStringLiteral("apply"), 0, result.message);
        startComponentSetup();
        return;
    }

    abandonUpdateTask(UpdateTaskReport::applyFailure(result));
}

void LauncherService::abandonUpdateTask(const QString &text)
{
    setState(RepairMode);
    setStatusText(text);
    appendLog(text);
    emit applyUpdateFinished(false, text);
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
    reportUpdateTaskProgress(m_journal.currentTaskId(), QStringLiteral("setup"), -1,
                             QStringLiteral("detail:setup-prepare"));
    m_journal.runSetup(m_offer.manifest(), m_updateSelection);
    notifyUpdateTaskActive();
}

void LauncherService::onComponentSetupFinished()
{
    const ComponentSetupResult result = m_journal.setupWatcher().result();
    const bool launch = m_pendingLaunch.take(PendingLaunch::AfterSetup);

    if (result.cancelled()) {
        abandonUpdateTask(tr("组件更新任务已取消。"));
        return;
    }

    const QString text = UpdateTaskReport::setupDone(result, m_updateSelection.project);

    SettingsDatabase::instance().setDefaultProjectPath(m_projectPath);
    appendLog(text);
    logTaskPhase(QStringLiteral("setup"), 0, QString());

    m_offer.closeAfterSetup();

    setStatusText(tr("已处理所选更新内容，正在启动…"));
    emit applyUpdateFinished(true, text);
    notifyUpdateTaskActive();

    if (launch)
        launchTarget();
    else
        setState(RepairMode);
}
