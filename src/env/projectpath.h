#pragma once

#include "env/settingsdatabase.h"

#include <QString>

// Absolute clean path of an existing project file, relocated into this installation's projects
// folder when it was copied from another installation's USER tree; empty when no such file exists.
QString normalizeProjectPath(const QString &path);
// The project path the launcher holds once the operator chose `path`: normalised, else the
// absolute form of what was given (a missing file is reported by the precheck).
QString chosenProjectPath(const QString &path);

// The project a start begins with, from what it read of the settings: the stored default when its
// file exists, else the newest recent project whose file exists, else the seeded demo; normalised
// when that gives a path. Empty when none.
QString startProjectPath(const StartupSettings &settings);
