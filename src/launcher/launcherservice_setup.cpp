/*
 * Runs the installers of the selected components on a worker and then starts the target.
 * startComponentSetup copies the state and the selection into the task, runComponentSetups takes
 * the components one after another, and setupComponent fetches, verifies and starts each
 * installer. onComponentSetupFinished picks up the result from the watcher, reports it, and
 * launches or returns to RepairMode. A cancel is passed through the shared task link and looked at
 * before each component.
 */
#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launcher/componentsetupworkerbridge.h"
#include "launcher/updatetasklink.h"
#include "launcher/updatetaskrunner.h"
#include "update/filehash.h"
#include "update/httpget.h"
#include "update/updatemanifest.h"
#include "update/updatestephook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QtConcurrent>

namespace {

// Installers are handed over as programs; a file that came through the download has no execute
// bit yet. Only called once its hash matched the signed manifest.
void makeExecutable(const QString &path)
{
    // Adds the owner's execute bits to the permissions already there and changes nothing on a file
    // that can be run.
    const QFileInfo info(path);
    if (info.isExecutable())
        return;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

} // namespace

void LauncherService::startComponentSetup()
{
    // A second request during a run is ignored, so the result and the launch wish of the first are
    // not replaced.
    if (m_componentSetupWatcher.isRunning())
        return;
    m_launchAfterSetup = true;
    setState(ApplyingUpdate);
    // The flag is not cleared here: a new task has just cleared it, and a cancel that came while
    // the apply this setup continues was past its last check point must still stop the installers.
    // A setup after a project apply carries on under the apply's id.
    if (m_currentTaskId.isEmpty())
        startUpdateTask(QStringLiteral("setup"));
    m_cancelFlag = &m_cancelRequested;
    reportUpdateTaskProgress(m_currentTaskId, QStringLiteral("setup"), -1, QStringLiteral("detail:setup-prepare"));

    // The worker gets copies, so a project change or a new selection in the window cannot alter a
    // setup under way. The shared pointer keeps the link alive for as long as the task holds it.
    const UpdateManifestState state = m_manifestState;
    const UpdateSelection selection = m_updateSelection;
    const QString taskId = m_currentTaskId;
    const std::shared_ptr<UpdateTaskLink> link = m_taskLink;
    m_componentSetupWatcher.setFuture(runUpdateTask([state, selection, taskId, link]() {
        ComponentSetupResult result;
        updateStep("setup-start");
        // Catches a cancel that came before the worker began, so that no installer is considered
        // at all.
        if (link->isCancelled()) {
            result.cancelled = true;
            return result;
        }
        ComponentSetupWorkerBridge worker(link, taskId, state, selection);
        worker.reportProgress(QStringLiteral("setup"), -1, QStringLiteral("detail:setup-prepare"));
        result.summary = runComponentSetups(&worker, &result.details);
        // Read after the loop: a cancel at any point of the run marks the whole result as
        // cancelled, including installers that were already started.
        result.cancelled = link->isCancelled();
        return result;
    }));
    notifyUpdateTaskActive();
}

// Returns the lines of the installers that started and puts the failures into details. One failure
// does not stop the rest: if Runtime fails and Editor starts, each text gets one line.
QString LauncherService::runComponentSetups(LauncherService *worker, QString *details)
{
    struct Component
    {
        bool selected;
        const QJsonObject *record;
        QString displayName;
    };
    const UpdateSelection &selection = worker->m_updateSelection;
    const UpdateManifestState &state = worker->m_manifestState;
    // The table order is the order of the installers, with the launcher's own last. The record
    // pointers refer to the worker's state, which outlives this call.
    const Component components[] = {
        {selection.pythonTools, &state.pythonTools, tr("Python 工具")},
        {selection.runtime, &state.runtime, QStringLiteral("Runtime")},
        {selection.editor, &state.editor, QStringLiteral("Editor")},
        {selection.launcher, &state.launcher, QStringLiteral("Launcher")},
    };

    QStringList summary;
    QStringList failures;
    for (const Component &component : components) {
        if (!component.selected)
            continue;
        QString message;
        QString detail;
        setupComponent(worker, *component.record, component.displayName, &message, &detail);
        if (!message.isEmpty())
            summary << message;
        if (!detail.isEmpty())
            failures << detail;
    }
    if (details)
        *details = failures.join(QLatin1Char('\n'));
    return summary.join(QLatin1Char('\n'));
}

// Fills message on success or detail on failure. Both stay empty when the record has no setupUrl,
// so such a component leaves no trace in the report.
void LauncherService::setupComponent(LauncherService *worker, const QJsonObject &record, const QString &displayName,
                                     QString *message, QString *detail)
{
    // Logs the failure and hands the same text to the caller, who may pass a null detail.
    const auto failWith = [detail](const QString &text) {
        appendLog(text);
        if (detail)
            *detail = text;
    };

    updateStep("setup-component");
    if (worker->isCancelRequested()) {
        if (detail)
            *detail = QStringLiteral("cancelled");
        return;
    }
    const QString setupUrl = manifestString(record, QStringLiteral("setupUrl"));
    if (setupUrl.trimmed().isEmpty())
        return;

    const UpdateManifestState &state = worker->m_manifestState;
    const int *cancelFlag = UpdateTaskLink::rawFlag(worker->m_cancelFlag);
    const QString expectedSha = manifestString(record, QStringLiteral("setupSha256"));

    QString file;
    QUrl downloadUrl;
    if (state.fromUsb) {
        file = resolvePackageLocation(state, setupUrl);
    } else {
        file = AppPaths::updateCacheDir() + QLatin1Char('/') + packageFileName(setupUrl);
        downloadUrl = QUrl(resolvePackageLocation(state, setupUrl), QUrl::TolerantMode);
        // A file left in the cache by an earlier run is used without a download; the hash check
        // below decides whether it is still the right one.
        if (!QFileInfo::exists(file)) {
            QString error;
            if (!downloadToFile(downloadUrl, file, &error, cancelFlag)) {
                failWith(tr("%1 安装包下载失败（%2），将继续使用当前版本。").arg(displayName, error));
                return;
            }
        }
    }

    if (!QFileInfo(file).isFile()) {
        failWith(tr("%1 安装包不存在：%2，将继续使用当前版本。").arg(displayName, file));
        return;
    }

    VerifyResult check = verifyFileSha256(file, expectedSha);
    // The retry needs an online source, a usable URL and an expected hash.
    if (!check.ok) {
        // A stale or damaged cache file gets one fresh download; an offline package cannot be fetched again.
        if (!state.fromUsb && downloadUrl.isValid() && !expectedSha.trimmed().isEmpty()) {
            QString error;
            if (!downloadToFile(downloadUrl, file, &error, cancelFlag)) {
                failWith(tr("%1 安装包校验失败且重下失败（校验：%2；重下：%3），将继续使用当前版本。")
                             .arg(displayName, check.message, error));
                return;
            }
            // Overwrites the first verdict, so the test below judges the new copy. If that fails
            // as well, the component is given up; there is no third attempt.
            check = verifyFileSha256(file, expectedSha);
            if (check.ok)
                appendLog(tr("%1 安装包缓存命中但校验不一致，已自动重下并通过校验：%2").arg(displayName, file));
        }
        if (!check.ok) {
            failWith(tr("%1 安装包校验失败（%2），将继续使用当前版本。").arg(displayName, check.message));
            return;
        }
    }

    makeExecutable(file);
    // Returns as soon as the process has been started and does not wait for it, so success here
    // means started, not installed.
    if (!QProcess::startDetached(file, QStringList(), QDir::currentPath())) {
        failWith(tr("%1 安装包启动失败：%2，请稍后手动执行。").arg(displayName, file));
        return;
    }
    const QString started = tr("%1 安装包已自动启动：%2（组件版本将在安装程序完成后写入本地配置）").arg(displayName, file);
    appendLog(started);
    if (message)
        *message = started;
}

void LauncherService::onComponentSetupFinished()
{
    const ComponentSetupResult result = m_componentSetupWatcher.result();
    // Taken and cleared before the cancel branch, so a cancelled setup leaves no launch wish
    // behind for the next one.
    const bool launch = m_launchAfterSetup;
    m_launchAfterSetup = false;

    if (result.cancelled) {
        const QString text = tr("组件更新任务已取消。");
        setState(RepairMode);
        setStatusText(text);
        emit applyUpdateFinished(false, text);
        notifyUpdateTaskActive();
        return;
    }

    QStringList report;
    report << (m_updateSelection.project ? tr("项目更新已完成。") : tr("已跳过项目更新。"));
    if (!result.summary.isEmpty())
        report << result.summary;
    // Failed components only add their lines to the report; the launch below still goes ahead.
    if (!result.details.isEmpty())
        report << result.details;
    const QString text = report.join(QLatin1Char('\n'));

    // Reached only when the setup was not cancelled, so a cancelled one leaves the stored default
    // project as it was.
    SettingsDatabase::instance().setDefaultProjectPath(m_projectPath);
    appendLog(text);
    logTaskPhase(QStringLiteral("setup"), 0, QString());

    m_hasVerifiedUpdate = false;
    m_updatesHandled = true;

    setStatusText(tr("已处理所选更新内容，正在启动…"));
    emit applyUpdateFinished(true, text);
    notifyUpdateTaskActive();

    if (launch)
        launchTarget();
    else
        setState(RepairMode);
}
