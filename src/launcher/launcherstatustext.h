#pragma once

#include "launcher/launcherstate.h"

#include <QCoreApplication>
#include <QString>

// The status line each state shows when the controller refreshes it. Values in, text out.
class LauncherStatusText
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // Empty when the state keeps the text it has: the countdown shows its seconds instead, a
    // failure or an update banner stays, an apply keeps its progress text.
    static QString forState(LauncherState::State state, const QString &projectPath, bool offered,
                            LauncherState::UpdatePromptMode promptMode, const QString &currentText);
};
