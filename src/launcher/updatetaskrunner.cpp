/*
 * Queues a task on the global thread pool; a lambda selects its overload by result type, since
 * std::function accepts only callables whose result converts.
 */
#include "launcher/updatetaskrunner.h"

#include <QtConcurrent>

#include <utility>

QFuture<UpdateCheckResult> runUpdateTask(std::function<UpdateCheckResult()> task)
{
    return QtConcurrent::run(std::move(task));
}

QFuture<ComponentSetupResult> runUpdateTask(std::function<ComponentSetupResult()> task)
{
    return QtConcurrent::run(std::move(task));
}

QFuture<ApplyResult> runUpdateTask(std::function<ApplyResult()> task)
{
    return QtConcurrent::run(std::move(task));
}
