#include "launcher/launcherservice.h"

#include "env/settingsdatabase.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatetaskrunner.h"
#include "update/installedversions.h"
#include "update/manifestevaluation.h"
#include "update/updatecheck.h"

#include <QDateTime>
#include <QJsonDocument>

// The controller's side of updates: start the check, take over its result, decide how the offer
// is shown, remember what the operator skipped and start the chosen update tasks.

namespace {

const qint64 kRepairCheckThrottleMs = 30000;
const char kSkippedFingerprintKey[] = "update/online_skipped_version_fingerprint";
const char kSkippedAtKey[] = "update/online_skipped_at";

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
    // Raised before the task is announced, so that its start already reports an active task.
    m_checkTaskRunning = true;
    const QString taskId = startUpdateTask(QStringLiteral("check"));
    m_countdownWasRunning = m_state == Countdown;
    if (m_state != Countdown && m_state != UpdateCheck)
        setState(UpdateCheck);
    reportUpdateTaskProgress(taskId, QStringLiteral("check"), -1, QStringLiteral("detail:fetch-manifest"));

    const QString projectPath = m_projectPath;
    m_checkProjectPath = projectPath;
    const QString serverHost = UpdateCheck::serverHostSetting();
    const std::shared_ptr<UpdateTaskLink> link = m_taskLink;
    m_updateCheckWatcher.setFuture(runUpdateTask([projectPath, serverHost, link]() {
        return UpdateCheckWorkerBridge(projectPath, serverHost, link).run();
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

    if (result.cancelled()) {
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
    if (m_hasVerifiedUpdate)
        return ManifestEvaluation::availableUpdateItems(m_manifestState, m_projectPath);
    UpdateAvailability items;
    const UpdateAvailability::Item none{false, tr("当前没有可应用的已验证更新。")};
    items.project = none;
    items.runtime = none;
    items.launcher = none;
    items.editor = none;
    items.pythonTools = none;
    return items;
}

QString LauncherService::onlineUpdateFingerprint() const
{
    return ManifestEvaluation::onlineUpdateFingerprint(m_manifestState, m_projectPath);
}

QString LauncherService::updateComponentsSummary() const
{
    return ManifestEvaluation::updateComponentsSummary(m_manifestState, m_projectPath);
}

bool LauncherService::evaluateManifest(const QJsonObject &manifest, QString *message)
{
    return ManifestEvaluation::evaluateManifest(&m_manifestState, m_projectPath, manifest, message);
}

bool LauncherService::evaluateProjectRecord(QString *detail) const
{
    return ManifestEvaluation::evaluateProjectRecord(m_manifestState, m_projectPath, detail);
}

void LauncherService::setUpdateSelection(const UpdateSelection &selection)
{
    m_updateSelection = selection;
}

void LauncherService::applySelectedUpdates()
{
    // A refusal keeps the status that asked the operator; the log has the answer before the window's box waits.
    const auto refuse = [this](const QString &text) {
        appendLog(text);
        emit applyUpdateFinished(false, text);
    };
    if (!m_hasVerifiedUpdate) {
        refuse(tr("当前没有可应用的已验证更新。"));
        return;
    }
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务正在进行中..."));
        return;
    }
    m_taskLink->cancel.reset();
    const UpdateSelection &selection = m_updateSelection;
    if (!selection.project && !selection.runtime && !selection.launcher && !selection.editor
        && !selection.pythonTools) {
        refuse(tr("未选择任何更新内容。"));
        return;
    }

    if (selection.project) {
        QString detail;
        if (!evaluateProjectRecord(&detail)) {
            refuse(tr("项目更新不可用：%1").arg(detail));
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
