#include "launcher/launcherservice.h"

#include "env/launcherlog.h"

#include <QUuid>

bool LauncherService::isUpdateTaskActive() const
{
    return m_checkRun.isRunning() || m_updateCheckWatcher.isRunning() || m_componentSetupWatcher.isRunning()
        || m_applyWatcher.isRunning();
}

void LauncherService::notifyUpdateTaskActive()
{
    emit updateTaskActiveChanged(isUpdateTaskActive());
}

QString LauncherService::startUpdateTask(const QString &kind)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString id = QStringLiteral("%1_%2").arg(kind, uuid.left(8));
    m_currentTaskId = id;
    m_taskLink->cancel.reset();
    appendLog(QStringLiteral("[task %1] started kind=%2").arg(id, kind));
    notifyUpdateTaskActive();
    return id;
}

void LauncherService::logTaskPhase(const QString &phase, qint64 elapsedMs, const QString &detail)
{
    QString line = QStringLiteral("[task %1] phase=%2 elapsedMs=%3").arg(m_currentTaskId, phase).arg(elapsedMs);
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    appendLog(line);
}

void LauncherService::reportUpdateTaskProgress(const QString &taskId, const QString &phase, int percent,
                                               const QString &detail)
{
    if (taskId != m_currentTaskId)
        return;
    emit updateTaskProgressChanged(taskId, phase, percent, detail);
}

void LauncherService::cancelUpdateTask()
{
    if (!isUpdateTaskActive()) {
        setStatusText(tr("当前没有可取消的更新任务。"));
        return;
    }
    m_taskLink->cancel.requestCancel();
    appendLog(QStringLiteral("[task %1] cancel requested by user").arg(m_currentTaskId));
    setStatusText(tr("正在取消更新任务…"));
}
