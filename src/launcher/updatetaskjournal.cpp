/*
 * Gives each background task an id, starts it through the starter and keeps one watcher per kind
 * of task. A task begins with start(), which sets the id that order() then copies into what the
 * task is handed, so a run method called before it would carry the previous id. All tasks share
 * one link, and with it one cancel token and one progress path, until shutdown() cancels and
 * detaches it.
 */
#include "launcher/updatetaskjournal.h"

#include "env/launcherlog.h"
#include "launcher/updatetaskstarter.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

namespace {

// Applies to each watcher in turn, so shutdown() can block for about 9 seconds when all three
// tasks hang.
const int kWatcherWaitMs = 3000;

template <typename T>
void waitForWatcher(const QFutureWatcher<T> &watcher, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polled because waiting on the future itself has no time limit. The state is read from the
    // future, so the loop ends even though this thread handles no events meanwhile.
    while (watcher.isRunning() && clock.elapsed() < timeoutMs)
        QThread::msleep(50);
}

} // namespace

// The link keeps a pointer to m_relay, which is declared before m_link and therefore already
// constructed here.
UpdateTaskJournal::UpdateTaskJournal(UpdateTaskStarter &starter)
    : m_starter(starter)
    , m_link(std::make_shared<UpdateTaskLink>(&m_relay))
{
}

QString UpdateTaskJournal::start(const QString &kind)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // For the kind "check" this gives something like check_1a2b3c4d.
    const QString id = QStringLiteral("%1_%2").arg(kind, uuid.left(8));
    m_currentTaskId = id;
    m_phaseClock.start();
    // The token is the one earlier tasks were given, so the previous task must have ended, or a
    // cancel meant for it is withdrawn.
    m_link->cancel.reset();
    LauncherLog::append(QStringLiteral("[task %1] started kind=%2").arg(id, kind));
    return id;
}

void UpdateTaskJournal::logPhase(const QString &phase, qint64 elapsedMs, const QString &detail)
{
    QString line = QStringLiteral("[task %1] phase=%2 elapsedMs=%3").arg(m_currentTaskId, phase).arg(elapsedMs);
    // Appended instead of passed through arg(), so percent signs in the detail stay as they are.
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    LauncherLog::append(line);
    // Restarted so that the next phase is timed from here: phases ending 400 ms and 1000 ms after
    // the start measure 400 and 600.
    m_phaseClock.start();
}

void UpdateTaskJournal::requestCancel()
{
    m_link->cancel.requestCancel();
    LauncherLog::append(QStringLiteral("[task %1] cancel requested by user").arg(m_currentTaskId));
}

UpdateTaskOrder UpdateTaskJournal::order(const Installation &installation, const QString &projectPath) const
{
    UpdateTaskOrder order;
    order.taskId = m_currentTaskId;
    order.link = m_link;
    order.installation = installation;
    order.projectPath = projectPath;
    return order;
}

void UpdateTaskJournal::runCheck(const Installation &installation, const QString &projectPath,
                                 const QString &serverHost, const ManifestFreshness &freshness)
{
    UpdateTaskOrder check = order(installation, projectPath);
    check.serverHost = serverHost;
    check.freshness = freshness;
    m_checkWatcher.setFuture(m_starter.startCheck(check));
}

void UpdateTaskJournal::runApply(const Installation &installation, const UpdateManifestState &state,
                                 const QString &projectPath)
{
    UpdateTaskOrder apply = order(installation, projectPath);
    apply.manifest = state;
    m_applyWatcher.setFuture(m_starter.startApply(apply));
}

void UpdateTaskJournal::runSetup(const Installation &installation, const UpdateManifestState &state,
                                 const UpdateSelection &selection)
{
    UpdateTaskOrder setup = order(installation, QString());
    setup.manifest = state;
    setup.selection = selection;
    m_setupWatcher.setFuture(m_starter.startSetup(setup));
}

void UpdateTaskJournal::shutdown()
{
    // Cancelled before the first wait, so that all tasks can wind down during the same seconds.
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
    // A future that ended without a result must not be asked for one; the default result reports
    // no update.
    return future.resultCount() > 0 ? future.result() : UpdateCheckResult();
}
