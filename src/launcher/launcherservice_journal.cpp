/*
 * Puts the task journal behind the controller's own calls and signals: starting a task announces
 * it, and cancelling only asks, leaving the end of the task to its finish handler.
 */
#include "launcher/launcherservice.h"

// The controller's side of the task journal: which task is active, and what the window hears.

bool LauncherService::isUpdateTaskActive() const
{
    return m_journal.isActive();
}

void LauncherService::notifyUpdateTaskActive()
{
    emit updateTaskActiveChanged(isUpdateTaskActive());
}

QString LauncherService::startUpdateTask(const QString &kind)
{
    const QString id = m_journal.start(kind);
    notifyUpdateTaskActive();
    return id;
}

void LauncherService::reportUpdateTaskProgress(const QString &taskId, const QString &phase, int percent,
                                               const QString &detail)
{
    // Progress that carries the id of an earlier task is dropped, so a late report cannot
    // overwrite the current one.
    if (m_journal.isCurrent(taskId))
        emit updateTaskProgressChanged(taskId, phase, percent, detail);
}

void LauncherService::cancelUpdateTask()
{
    if (!isUpdateTaskActive()) {
        setStatusText(tr("当前没有可取消的更新任务。"));
        return;
    }
    m_journal.requestCancel();
    setStatusText(tr("正在取消更新任务…"));
}
