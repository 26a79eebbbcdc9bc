#pragma once

#include "update/tasks/updatetypes.h"

#include <QCoreApplication>
#include <QString>

// What the operator and the log are told when an apply or a setup ends. Values in, text out.
class UpdateTaskReport
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // The failure of an apply, its kind in brackets before the message when it has one.
    static QString applyFailure(const ApplyResult &result);
    // One line on the project, then the setup's summary and details, each when not empty.
    static QString setupDone(const ComponentSetupResult &result, bool projectSelected);
};
