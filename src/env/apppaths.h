#pragma once

#include "env/installation.h"

#include <QString>

// Every folder and file of the installation and of the per-user data folder, answered from the
// installation of this run. The root is found by ensureLayout() and kept for the rest of the run.
namespace AppPaths {

// The installation the answers come from; before ensureLayout() the running process, root empty.
Installation installation();
// Makes `installation` the one of this run: ensureLayout() then starts from it instead of the process.
void setInstallation(const Installation &installation);
// The installation is looked for from `dir` instead of the executable's folder (a test's
// installation in a temporary folder); the environment is still read. Forgets what was stored.
void setApplicationDir(const QString &dir);

void ensureLayout();
// Finds the root as ensureLayout() does but creates nothing: for commands that only read.
void locateInstallation();
QString rootDir();
bool isRepositoryLayout();
bool isDevFallbackDisabled();

QString dataDir();
QString userDir();
QString projectsDir();
QString pluginsDir();
QString dumpsDir();
QString launcherLogPath();
QString databasePath();
QString nonceFilePath(qint64 pid);
QString updateTempFilePath(const QString &name);
QString updateBackupDir();
QString updateCacheDir();
QString configDir();
QString functionLibPath();
QString updatePublicKeyPath();
QString componentRoot();

void seedDemoProject();
void copyDirectoryIfAbsent(const QString &source, const QString &target);

} // namespace AppPaths
