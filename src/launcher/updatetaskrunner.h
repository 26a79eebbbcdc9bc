#pragma once

#include "update/tasks/updatetypes.h"

#include <QFuture>

#include <functional>

// Starts one update task on the global thread pool. The copies the task was handed are whole
// before it reads them: the pool's queue, under its own lock, hands the task to its thread only
// after QtConcurrent::run has stored it.
QFuture<UpdateCheckResult> runUpdateTask(std::function<UpdateCheckResult()> task);
QFuture<ComponentSetupResult> runUpdateTask(std::function<ComponentSetupResult()> task);
QFuture<ApplyResult> runUpdateTask(std::function<ApplyResult()> task);
