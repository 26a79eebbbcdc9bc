#pragma once

#include "fs/treecopy.h"

#include <QString>
#include <QStringList>

// Folder-tree operations of the update tasks. Each reports failure as false plus an optional
// English error text; a failed step leaves what it had done so far in place unless said otherwise.

// Copies a tree (hidden entries left out), replacing existing files; links stay links.
bool copyDirectoryRecursive(const QString &source, const QString &destination, QString *error = nullptr);

// Copies a tree as it is, hidden entries included; for backups.
bool copyTreeExactly(const QString &source, const QString &destination, QString *error = nullptr);

// True when nothing is at `path` afterwards.
bool removeDirectoryIfExists(const QString &path, QString *error = nullptr);

// True when `inner` is `outer` or lies below it, links resolved (also in paths that do not exist yet).
bool pathLiesWithin(const QString &inner, const QString &outer);

// First file under `root` whose name ends with `suffix`; empty when there is none.
QString findFirstFile(const QString &root, const QString &suffix);

// Replacing and restoring whole project folders: projectswap.h.
