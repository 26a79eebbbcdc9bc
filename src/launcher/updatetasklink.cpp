#include "launcher/updatetasklink.h"

#include <QMetaObject>
#include <QObject>

// The download functions read the flag with an atomic load of an int; QAtomicInt is exactly that.
static_assert(sizeof(QAtomicInt) == sizeof(int), "the cancel flag must be a plain atomic int");

UpdateTaskLink::UpdateTaskLink(QObject *controller)
    : cancelRequested(0)
    , m_controller(controller)
{
}

const int *UpdateTaskLink::rawFlag(const QAtomicInt *flag)
{
    return reinterpret_cast<const int *>(flag);
}

void UpdateTaskLink::reportProgress(const QString &taskId, const QString &phase, int percent, const QString &detail)
{
    // Held while posting: the controller detaches under the same lock before it dies, and a
    // dying object drops the calls already posted to it.
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_controller)
        return;
    QMetaObject::invokeMethod(m_controller, "reportUpdateTaskProgress", Qt::QueuedConnection,
                              Q_ARG(QString, taskId), Q_ARG(QString, phase), Q_ARG(int, percent),
                              Q_ARG(QString, detail));
}

void UpdateTaskLink::detach()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_controller = nullptr;
}
