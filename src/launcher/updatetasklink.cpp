#include "launcher/updatetasklink.h"

#include "base/check.h"
#include "env/launcherlog.h"
#include "launcher/taskprogressrelay.h"

UpdateTaskLink::UpdateTaskLink(TaskProgressRelay *relay)
    : m_relay(relay)
{
}

void UpdateTaskLink::reportProgress(const QString &taskId, const UpdateTaskProgress &progress)
{
    // Held while posting: the controller detaches under the same lock before it dies, and a
    // dying object drops the calls already posted to it.
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (m_relay)
        emit m_relay->progress(taskId, progress);
}

UpdateProgressSink UpdateTaskLink::progressSink(const std::shared_ptr<UpdateTaskLink> &link, const QString &taskId)
{
    VANTREL_CHECK(link && !taskId.isEmpty(), return UpdateProgressSink());
    return [link, taskId](const UpdateTaskProgress &progress) { link->reportProgress(taskId, progress); };
}

UpdateLogSink UpdateTaskLink::logSink()
{
    return [](const QString &line) { LauncherLog::append(line); };
}

void UpdateTaskLink::detach()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_relay = nullptr;
}
