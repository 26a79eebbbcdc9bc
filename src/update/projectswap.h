#pragma once

#include <QString>
#include <QStringList>

// Puts an extracted project tree in place of the installed one. The steps are ordered so that at
// every moment (the process may be killed at any of them) either `target` holds a complete tree,
// old or new, or `backupDir` holds the complete old tree: the old tree is moved aside whole by a
// rename where the volume allows it, and a copy that has to stand in for a rename is made under a
// temporary name and renamed into place only when it is complete. Hidden entries travel too, so a
// backup is the old tree as it was. Messages are those of the folder operations (fileops.h).
// Each step is announced through updateStep (updatestephook.h).

// Replaces `target` by `staging`, carrying the `preserved` sub-folders of the old tree over and
// leaving the old tree in `backupDir`. On failure the old tree is back in `target` where possible.
// Nothing is touched when one of the three folders lies inside another.
bool swapProjectFolder(const QString &staging, const QString &target, const QStringList &preserved,
                       const QString &backupDir, QString *error = nullptr);
