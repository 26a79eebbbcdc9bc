#include "launcher/updatetaskjournal.h"

#include "env/launcherlog.h"
#include "launcher/componentsetupworkerbridge.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatetaskrunner.h"
#include "update/tasks/projectapply.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

namespace {

const int kWatcherWaitMs = 3000;

template <typename T>
void waitForWatcher(const QFutureWatcher<T> &watcher, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (watcher.isRunning() && clock.elapsed() < timeoutMs)
        QThread::msleep(50);
}

} // namespace

UpdateTaskJournal::UpdateTaskJournal()
    : m_link(std::make_shared<UpdateTaskLink>(&m_relay))
{
}

QString UpdateTaskJournal::start(const QString &kind)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString id = QStringLiteral("%1_%2").arg(kind, uuid.left(8));
    m_currentTaskId = id;
    m_phaseClock.start();
    m_link->cancel.reset();
    LauncherLog::append(QStringLiteral("[task %1] started kind=%2").arg(id, kind));
    return id;
}

void UpdateTaskJournal::logPhase(const QString &phase, qint64 elapsedMs, const QString &detail)
{
    QString line = QStringLiteral("[task %1] phase=%2 elapsedMs=%3").arg(m_currentTaskId, phase).arg(elapsedMs);
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    LauncherLog::append(line);
    m_phaseClock.start();
}

void UpdateTaskJournal::requestCancel()
{
    m_link->cancel.requestCancel();
    LauncherLog::append(QStringLiteral("[task %1] cancel requested by user").arg(m_currentTaskId));
}

void UpdateTaskJournal::runCheck(const Installation &installation, const QString &projectPath,
                                 const QString &serverHost, const ManifestFreshness &freshness)
{
    const std::shared_ptr<UpdateTaskLink> link = m_link;
    m_checkWatcher.setFuture(runUpdateTask([installation, projectPath, serverHost, freshness, link]() {
        return UpdateCheckWorkerBridge(installation, projectPath, serverHost, freshness, link).run();
    }));
}

void UpdateTaskJournal::runApply(const Installation &installation, const UpdateManifestState &state,
                                 const QString &projectPath)
{
    const UpdateProgressSink progress = UpdateTaskLink::progressSink(m_link, m_currentTaskId);
    const UpdateLogSink log = UpdateTaskLink::logSink();
    const CancelToken cancel = m_link->cancel;
    m_applyWatcher.setFuture(runUpdateTask([installation, state, projectPath, cancel, progress, log]() {
        return ProjectApply::run(installation, state, projectPath, cancel, progress, log);
    }));
}

void UpdateTaskJournal::runSetup(const Installation &installation, const UpdateManifestState &state,
                                 const UpdateSelection &selection)
{
    const std::shared_ptr<UpdateTaskLink> link = m_link;
    const QString taskId = m_currentTaskId;
    m_setupWatcher.setFuture(runUpdateTask([link, taskId, installation, state, selection]() {
        return ComponentSetupWorkerBridge(link, taskId, installation, state, selection).run();
    }));
}

void UpdateTaskJournal::shutdown()
{
    m_link->cancel.requestCancel();
    // A task that outlives the wait keeps the token through its link; its reports end here.
    m_link->detach();
    waitForWatcher(m_checkWatcher, kWatcherWaitMs);
    waitForWatcher(m_setupWatcher, kWatcherWaitMs);
    waitForWatcher(m_applyWatcher, kWatcherWaitMs);
}

bool UpdateTaskJournal::anyWatcherRunning() const
{
    return m_checkWatcher.isRunning() || m_setupWatcher.isRunning() || m_applyWatcher.isRunning();
}

UpdateCheckResult UpdateTaskJournal::finishCheck()
{
    m_checkRun.end();
    const QFuture<UpdateCheckResult> future = m_checkWatcher.future();
    return future.resultCount() > 0 ? future.result() : UpdateCheckResult();
}
