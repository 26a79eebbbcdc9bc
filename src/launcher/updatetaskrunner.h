#pragma once

#include "update/tasks/updatetypes.h"

#include <QFuture>

#include <functional>

// Starts one update task on the global thread pool. The task's first step waits for its start to
// be complete, so the copies it was handed are whole before it reads them; the order is kept by a
// plain mutex, which ThreadSanitizer can see, unlike the thread pool's own hand-over.
QFuture<UpdateCheckResult> runUpdateTask(std::function<UpdateCheckResult()> task);
QFuture<ComponentSetupResult> runUpdateTask(std::function<ComponentSetupResult()> task);
QFuture<ApplyResult> runUpdateTask(std::function<ApplyResult()> task);
