#pragma once

#include "update/tasks/canceltoken.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updateprogresssink.h"

#include <QString>

#include <memory>
#include <mutex>

class TaskProgressRelay;

// What a background update task shares with the controller that started it: the cancel token
// and the way back for progress reports. Tasks hold it by shared pointer, so a worker that is still
// running when the controller goes away asks a token that is still there, and its late reports
// are dropped instead of being queued on a destroyed object.
class UpdateTaskLink
{
public:
    // Reports go out through `relay`, which the controller owns and connects to itself.
    explicit UpdateTaskLink(TaskProgressRelay *relay);

    const CancelToken cancel;

    // Queued to the controller; nothing once detached.
    void reportProgress(const QString &taskId, const UpdateTaskProgress &progress);
    // A sink that reports for one task through `link`, keeping the link alive.
    static UpdateProgressSink progressSink(const std::shared_ptr<UpdateTaskLink> &link, const QString &taskId);
    // The launcher log, written on the task's thread as each line happens, so that it keeps its
    // place among the lines of the other threads in launcher.log and in the window's pane.
    static UpdateLogSink logSink();
    // Called by the controller's destructor; later reports go nowhere.
    void detach();

private:
    std::mutex m_mutex; // a plain mutex, so that ThreadSanitizer sees the hand-over too
    TaskProgressRelay *m_relay;
};
