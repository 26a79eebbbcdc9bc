#pragma once

#include "launcher/taskprogressrelay.h"
#include "launcher/updatecheckrun.h"
#include "env/installation.h"
#include "launcher/updatetasklink.h"
#include "launcher/updatetaskorder.h"
#include "update/trust/manifestfreshness.h"
#include "update/trust/updatemanifeststate.h"
#include "update/tasks/updatetypes.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QString>

#include <memory>

class UpdateTaskStarter;

// The journal of the background update tasks: the id of the current task and its lines in the
// log, the cancel token and progress path every task shares, the start and watchers of the three
// tasks and the run of the check. The controller decides when a task starts and what follows it.
class UpdateTaskJournal
{
public:
    // The tasks start through `starter`, which outlives the journal.
    explicit UpdateTaskJournal(UpdateTaskStarter &starter);

    // A new task of `kind` ("check", "apply", "setup"): a fresh id, the token reset, a start line.
    QString start(const QString &kind);
    void logPhase(const QString &phase, qint64 elapsedMs, const QString &detail);
    // Since the current task started or its last phase was logged: what its next phase took.
    qint64 phaseElapsedMs() const { return m_phaseClock.isValid() ? m_phaseClock.elapsed() : 0; }
    // Raises the token of the current task and logs who asked.
    void requestCancel();
    // Start each task through the starter with copies of what it needs; its watcher reports the end.
    void runCheck(const Installation &installation, const QString &projectPath, const QString &serverHost,
                  const ManifestFreshness &freshness);
    void runApply(const Installation &installation, const UpdateManifestState &state, const QString &projectPath);
    void runSetup(const Installation &installation, const UpdateManifestState &state,
                  const UpdateSelection &selection);
    // The check's result once its watcher finished (an empty one when it gave none); its run ends.
    UpdateCheckResult finishCheck();
    // The controller is going away: cancel, drop later reports, give each task a few seconds.
    void shutdown();

    QString currentTaskId() const { return m_currentTaskId; }
    bool isCurrent(const QString &taskId) const { return taskId == m_currentTaskId; }
    // A task is being started or runs.
    bool isActive() const { return m_checkRun.isRunning() || anyWatcherRunning(); }
    bool isCheckActive() const { return m_checkRun.isRunning() || m_checkWatcher.isRunning(); }
    UpdateCheckRun &checkRun() { return m_checkRun; }
    const UpdateCheckRun &checkRun() const { return m_checkRun; }

    // Hand tasks the link (token and progress path), never the controller, so nothing they touch
    // dies before them.
    const std::shared_ptr<UpdateTaskLink> &link() const { return m_link; }
    const CancelToken &cancel() const { return m_link->cancel; }
    TaskProgressRelay &relay() { return m_relay; }

    QFutureWatcher<UpdateCheckResult> &checkWatcher() { return m_checkWatcher; }
    QFutureWatcher<ApplyResult> &applyWatcher() { return m_applyWatcher; }
    QFutureWatcher<ComponentSetupResult> &setupWatcher() { return m_setupWatcher; }
    const QFutureWatcher<UpdateCheckResult> &checkWatcher() const { return m_checkWatcher; }
    const QFutureWatcher<ApplyResult> &applyWatcher() const { return m_applyWatcher; }
    const QFutureWatcher<ComponentSetupResult> &setupWatcher() const { return m_setupWatcher; }

private:
    bool anyWatcherRunning() const;
    // The id and link of the current task, on `projectPath`.
    UpdateTaskOrder order(const Installation &installation, const QString &projectPath) const;

    UpdateTaskStarter &m_starter;
    QString m_currentTaskId;
    QElapsedTimer m_phaseClock;
    UpdateCheckRun m_checkRun;
    TaskProgressRelay m_relay;
    std::shared_ptr<UpdateTaskLink> m_link;
    QFutureWatcher<ApplyResult> m_applyWatcher;
    QFutureWatcher<UpdateCheckResult> m_checkWatcher;
    QFutureWatcher<ComponentSetupResult> m_setupWatcher;
};
