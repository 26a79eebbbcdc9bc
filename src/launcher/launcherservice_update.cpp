#include "launcher/launcherservice.h"

#include "env/settingsdatabase.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatecomponents.h"
#include "launcher/updatetaskrunner.h"
#include "update/installedversions.h"
#include "update/updatemanifest.h"

#include <QDateTime>
#include <QJsonDocument>

// The controller's side of updates: start the check, take over its result, decide how the offer
// is shown, remember what the operator skipped and start the chosen update tasks.

namespace {

const qint64 kRepairCheckThrottleMs = 30000;
const char kSkippedFingerprintKey[] = "update/online_skipped_version_fingerprint";
const char kSkippedAtKey[] = "update/online_skipped_at";
const char kServerHostKey[] = "update/server_host";

} // namespace

QString LauncherService::updateServerHost()
{
    // A service technician points a single machine elsewhere without touching its settings.
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_UPDATE_HOST").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return SettingsDatabase::instance().value(QLatin1String(kServerHostKey)).trimmed();
}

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
    // Raised before the task is announced, so that its start already reports an active task.
    m_checkTaskRunning = true;
    const QString taskId = startUpdateTask(QStringLiteral("check"));
    m_countdownWasRunning = m_state == Countdown;
    if (m_state != Countdown && m_state != UpdateCheck)
        setState(UpdateCheck);
    reportUpdateTaskProgress(taskId, QStringLiteral("check"), -1, QStringLiteral("detail:fetch-manifest"));

    const QString projectPath = m_projectPath;
    m_checkProjectPath = projectPath;
    const QString serverHost = updateServerHost();
    const std::shared_ptr<UpdateTaskLink> link = m_taskLink;
    m_updateCheckWatcher.setFuture(runUpdateTask([projectPath, serverHost, link]() {
        UpdateCheckWorkerBridge worker(projectPath, link);
        return worker.run(serverHost);
    }));
}

void LauncherService::onUpdateCheckFinished()
{
    m_checkTaskRunning = false;
    const QFuture<UpdateCheckResult> future = m_updateCheckWatcher.future();
    const UpdateCheckResult result = future.resultCount() > 0 ? future.result() : UpdateCheckResult();
    const bool launch = m_launchAfterCheck;
    m_launchAfterCheck = false;

    logTaskPhase(QStringLiteral("check"), 0, result.hasUpdate ? QStringLiteral("found") : QStringLiteral("none"));

    if (result.cancelled) {
        setStatusText(tr("更新检查已取消。"));
    } else if (m_checkProjectPath != m_projectPath) {
        // Another project was chosen while the check ran: its offer would be applied to the wrong
        // folder. It is dropped, and the next request checks the chosen project.
        appendLog(QStringLiteral("Update check result for %1 dropped: project changed to %2")
                      .arg(m_checkProjectPath, m_projectPath));
    } else {
        m_updateCheckDone = true;
        if (result.hasUpdate) {
            m_manifestState = result.state;
            m_hasVerifiedUpdate = true;
            m_updateSummary = result.message;
            computeUpdatePromptMode();
            emit updateSuggestionReady(m_updateSummary);
            emit updatePromptChanged(m_promptMode);
            if (m_promptMode == UsbBanner || m_promptMode == OnlineBanner) {
                m_countdownWasRunning = false;
                pauseCountdownForPrompt();
                setStatusText(offerStatusText());
                notifyUpdateTaskActive();
                return;
            }
        } else {
            m_hasVerifiedUpdate = false;
            setStatusText(result.message.isEmpty() ? tr("无可用更新，将启动当前版本。") : result.message);
        }
    }

    if (launch)
        launchTarget();
    else
        resumeAfterUpdateCheck();
    notifyUpdateTaskActive();
}

QString LauncherService::offerStatusText() const
{
    return m_manifestState.fromUsb ? tr("检测到离线更新包。请选择是否更新，或继续启动。")
                                   : tr("发现在线更新。请选择是否更新，或继续启动。");
}

void LauncherService::computeUpdatePromptMode()
{
    if (!m_hasVerifiedUpdate) {
        m_promptMode = None;
    } else if (m_manifestState.fromUsb) {
        m_promptMode = UsbBanner;
    } else if (m_remindLaterThisRun) {
        m_promptMode = BadgeOnly;
    } else {
        const QString fingerprint = onlineUpdateFingerprint();
        const QString skipped = fingerprint.isEmpty()
            ? QString()
            : SettingsDatabase::instance().value(QLatin1String(kSkippedFingerprintKey));
        m_promptMode = !skipped.isEmpty() && skipped == fingerprint ? BadgeOnly : OnlineBanner;
    }
}

QString LauncherService::onlineUpdateFingerprint() const
{
    QStringList entries;
    QString detail;
    const QJsonObject &project = m_manifestState.projectRecord;
    if (!project.isEmpty() && evaluateProjectRecord(&detail)) {
        entries << QStringLiteral("project:%1:%2")
                       .arg(manifestString(project, QStringLiteral("name")),
                            manifestString(project, QStringLiteral("version")));
    }
    for (const UpdateComponent &component : updateComponents()) {
        const QJsonObject &record = m_manifestState.*component.record;
        if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record,
                              m_manifestState.fromUsb, m_manifestState.sourceDir, &detail))
            entries << QStringLiteral("%1:%2").arg(QLatin1String(component.key), targetVersionOf(record));
    }
    entries.sort(Qt::CaseInsensitive);
    return entries.join(QLatin1Char('|'));
}

QString LauncherService::updateComponentsSummary() const
{
    QStringList entries;
    QString detail;
    if (evaluateProjectRecord(&detail))
        entries << QStringLiteral("project:%1").arg(manifestString(m_manifestState.projectRecord, QStringLiteral("version")));
    // The order of this line is its own: the editor comes before the launcher.
    static const char *const order[] = {"runtime", "editor", "launcher", "pythonTools"};
    for (const char *key : order) {
        for (const UpdateComponent &component : updateComponents()) {
            if (qstrcmp(component.key, key) != 0)
                continue;
            const QJsonObject &record = m_manifestState.*component.record;
            if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record,
                                  m_manifestState.fromUsb, m_manifestState.sourceDir, &detail))
                entries << QStringLiteral("%1:%2").arg(QLatin1String(key), targetVersionOf(record));
        }
    }
    return entries.join(QStringLiteral(", "));
}

void LauncherService::reevaluateCachedManifest()
{
    // Once the operator has skipped or applied the offer, it must not come back while the
    // target starts and runs.
    if (m_updatesHandled || !m_hasVerifiedUpdate || m_manifestState.manifestText.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(m_manifestState.manifestText.toUtf8());
    if (!document.isObject())
        return;

    // The evaluation also renews the records it keeps, so a project record that no longer
    // applies to the current project is dropped even when nothing else changes.
    QString message;
    if (!evaluateManifest(document.object(), &message))
        return;
    m_updateSummary = message;
    emit updateSuggestionReady(m_updateSummary);
    computeUpdatePromptMode();
    emit updatePromptChanged(m_promptMode);
    if (m_promptMode == UsbBanner || m_promptMode == OnlineBanner) {
        setStatusText(offerStatusText());
    }
}

UpdateAvailability LauncherService::availableUpdateItems() const
{
    UpdateAvailability items;
    if (!m_hasVerifiedUpdate) {
        const UpdateAvailability::Item none{false, tr("当前没有可应用的已验证更新。")};
        items.project = none;
        items.runtime = none;
        items.launcher = none;
        items.editor = none;
        items.pythonTools = none;
        return items;
    }

    items.project.available = evaluateProjectRecord(&items.project.detail);
    UpdateAvailability::Item *targets[] = {&items.runtime, &items.launcher, &items.editor, &items.pythonTools};
    int index = 0;
    for (const UpdateComponent &component : updateComponents()) {
        UpdateAvailability::Item *item = targets[index++];
        item->available = evaluateComponent(QLatin1String(component.key), componentDisplayName(component),
                                            m_manifestState.*component.record, m_manifestState.fromUsb,
                                            m_manifestState.sourceDir, &item->detail);
    }
    return items;
}

void LauncherService::setUpdateSelection(const UpdateSelection &selection)
{
    m_updateSelection = selection;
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
    const UpdateSelection &selection = m_updateSelection;
    if (!selection.project && !selection.runtime && !selection.launcher && !selection.editor
        && !selection.pythonTools) {
        emit applyUpdateFinished(false, tr("未选择任何更新内容。"));
        return;
    }

    if (selection.project) {
        QString detail;
        if (!evaluateProjectRecord(&detail)) {
            emit applyUpdateFinished(false, tr("项目更新不可用：%1").arg(detail));
            return;
        }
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
    if (!m_hasVerifiedUpdate)
        return;
    m_remindLaterThisRun = true;
    showBadgeOnly(tr("已设为下次启动再提醒。本次可继续启动。"));
}

void LauncherService::skipThisOnlineVersion()
{
    if (!m_hasVerifiedUpdate || m_manifestState.fromUsb)
        return;
    const QString fingerprint = onlineUpdateFingerprint();
    const QString summary = updateComponentsSummary();
    if (!fingerprint.isEmpty()) {
        SettingsDatabase &settings = SettingsDatabase::instance();
        settings.setValue(QLatin1String(kSkippedFingerprintKey), fingerprint);
        settings.setValue(QLatin1String(kSkippedAtKey), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    }
    appendLog(QStringLiteral("Online update skipped fingerprint=%1 components=[%2] source=%3")
                  .arg(fingerprint, summary, m_manifestState.source));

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

bool LauncherService::hasUpdateBadge() const
{
    return m_hasVerifiedUpdate && !m_manifestState.fromUsb;
}

QString LauncherService::launcherVersion() const
{
    return ::launcherVersion();
}

QString LauncherService::versionSummary() const
{
    return ::versionSummary();
}
