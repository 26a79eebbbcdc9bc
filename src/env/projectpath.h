#pragma once

#include <QString>

// Absolute clean path of an existing project file, relocated into this installation's projects
// folder when it was copied from another installation's USER tree; empty when no such file exists.
QString normalizeProjectPath(const QString &path);
