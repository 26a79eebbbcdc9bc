#pragma once

#include "update/tasks/updatetypes.h"

#include <QString>

// What the window asks of the controller on the operator's behalf. The controller implements it;
// the window's tests record the calls instead.
class LauncherCommands
{
public:
    virtual ~LauncherCommands() = default;

    virtual void launchNow() = 0;
    virtual void enterRepairMode() = 0;
    virtual void refreshStatus() = 0;
    virtual void setProjectPath(const QString &path) = 0;
    virtual void setSkipCorePluginPrecheck(bool skip) = 0;

    virtual void setUpdateSelection(const UpdateSelection &selection) = 0;
    virtual void applySelectedUpdates() = 0;
    virtual void remindUpdateLater() = 0;
    virtual void skipThisOnlineVersion() = 0;
    virtual void skipUpdateAndLaunch() = 0;
    virtual void cancelUpdateTask() = 0;
};
