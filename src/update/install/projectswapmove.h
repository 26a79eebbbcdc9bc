#pragma once

#include <QString>
#include <QStringList>

// Why a folder rename was refused, in the terms the swap needs: another volume (a copy is
// needed), or something inside held open (Windows refuses to rename a folder while any file
// below it is open; a POSIX system says EBUSY).
struct FolderRenameFailure
{
    bool crossVolume = false;
    bool inUse = false;
    QString text; // the system's own reason
};

// Renames the folder `from` to `to` in one step, never by a copy.
bool renameFolder(const QString &from, const QString &to, FolderRenameFailure *failure = nullptr);

// The first entry at or below `root` that another program holds open so that Windows would
// refuse to move it (files before folders, `root` itself last); empty when none can be found or
// on a system that does not lock open files.
QString findEntryHeldOpen(const QString &root);

// The programs that hold `path` open as "name (pid N)", when Windows' Restart Manager can tell.
QStringList programsHolding(const QString &path);

// Tests only: a refusal decided before the system is asked, so that a test can take the path a
// system takes that this one does not (Wine renames folders with open files). True refuses the
// rename with what the seam put in `failure`.
using FolderRenameSeam = bool (*)(const QString &from, const QString &to, FolderRenameFailure *failure);
void setFolderRenameSeam(FolderRenameSeam seam);
