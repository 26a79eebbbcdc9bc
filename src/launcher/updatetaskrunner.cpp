/*
 * Launches update jobs through one template, with an overload for each result type.
 */
#include "launcher/updatetaskrunner.h"

#include <QtConcurrent>

#include <mutex>
#include <utility>

namespace {

std::mutex &startLock()
{
    // Kept outside the template, where each result type would get its own mutex.
    static std::mutex lock;
    return lock;
}

template <typename Result>
QFuture<Result> startOnPool(std::function<Result()> task)
{
    const std::lock_guard<std::mutex> starting(startLock());
    return QtConcurrent::run([task = std::move(task)]() {
        { const std::lock_guard<std::mutex> started(startLock()); }
        // The start lock is already released here, so a long task does not hold up other starts.
        return task();
    });
}

} // namespace

QFuture<UpdateCheckResult> runUpdateTask(std::function<UpdateCheckResult()> task)
{
    return startOnPool(std::move(task));
}

QFuture<ComponentSetupResult> runUpdateTask(std::function<ComponentSetupResult()> task)
{
    return startOnPool(std::move(task));
}

QFuture<ApplyResult> runUpdateTask(std::function<ApplyResult()> task)
{
    return startOnPool(std::move(task));
}
