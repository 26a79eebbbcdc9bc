#include "launcher/updatetasklink.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

UpdateTaskLink::UpdateTaskLink(QObject *context, Deliver deliver)
    : m_context(context)
    , m_deliver(std::move(deliver))
{
}

void UpdateTaskLink::reportProgress(const QString &taskId, const QString &phase, int percent, const QString &detail)
{
    // Held while posting: the controller detaches under the same lock before it dies, and a
    // dying object drops the calls already posted to it.
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_context || !m_deliver)
        return;
    const Deliver deliver = m_deliver;
    QMetaObject::invokeMethod(
        m_context, [deliver, taskId, phase, percent, detail]() { deliver(taskId, phase, percent, detail); },
        Qt::QueuedConnection);
}

UpdateProgressSink UpdateTaskLink::progressSink(const std::shared_ptr<UpdateTaskLink> &link, const QString &taskId)
{
    if (!link || taskId.isEmpty())
        return UpdateProgressSink();
    return [link, taskId](const QString &phase, int percent, const QString &detail) {
        link->reportProgress(taskId, phase, percent, detail);
    };
}

void UpdateTaskLink::detach()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_context = nullptr;
}
