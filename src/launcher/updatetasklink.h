#pragma once

#include "update/canceltoken.h"
#include "update/updateprogresssink.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

// What a background update task shares with the controller that started it: the cancel token
// and the way back for progress reports. Tasks hold it by shared pointer, so a worker that is still
// running when the controller goes away asks a token that is still there, and its late reports
// are dropped instead of being queued on a destroyed object.
class UpdateTaskLink
{
public:
    using Deliver = std::function<void(const QString &taskId, const QString &phase, int percent, const QString &detail)>;

    // `deliver` runs in the thread of `context`, only while `context` lives.
    UpdateTaskLink(QObject *context, Deliver deliver);

    const CancelToken cancel;

    // Queued to the context's thread; nothing once detached.
    void reportProgress(const QString &taskId, const QString &phase, int percent, const QString &detail);
    // A sink that reports for one task through `link`, keeping the link alive.
    static UpdateProgressSink progressSink(const std::shared_ptr<UpdateTaskLink> &link, const QString &taskId);
    // Called by the controller's destructor; later reports go nowhere.
    void detach();

private:
    std::mutex m_mutex; // a plain mutex, so that ThreadSanitizer sees the hand-over too
    QObject *m_context;
    Deliver m_deliver;
};
