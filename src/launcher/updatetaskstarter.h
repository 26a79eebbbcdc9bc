#pragma once

#include "launcher/updatetaskorder.h"
#include "update/tasks/updatetypes.h"

#include <QFuture>

// Where the controller's background update tasks start. The launcher runs them on the thread
// pool; the controller's tests answer them in place and decide when and how each one ends.
class UpdateTaskStarter
{
public:
    virtual ~UpdateTaskStarter() = default;

    virtual QFuture<UpdateCheckResult> startCheck(const UpdateTaskOrder &order) = 0;
    virtual QFuture<ApplyResult> startApply(const UpdateTaskOrder &order) = 0;
    virtual QFuture<ComponentSetupResult> startSetup(const UpdateTaskOrder &order) = 0;

    // The thread pool's starter, the one the launcher runs with.
    static UpdateTaskStarter &pool();
};
