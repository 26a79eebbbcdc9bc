#pragma once

#include "base/result.h"

#include <QHash>
#include <QString>

// The paths one package writes, with the folders its entries imply (a/b/c.txt implies a and a/b).
// Refused: a second entry for a path (also written another way, as a/./b or a//b beside a/b), and
// a path that is a file for one entry and a folder for another in any letter case (Notes beside
// notes/readme.txt): on the case-blind file systems the packages go to, one would replace the
// other. Folders that differ only by case are one folder there and pass.
class ZipEntryPaths
{
public:
    // `relative` is '/'-separated without empty, "." or ".." segments. A failure with a short
    // reason when the path cannot stand beside the ones added before.
    Result<void> add(const QString &relative, bool isFolder);

private:
    struct Seen
    {
        QString path; // as first written
        bool isFolder = false;
        bool isEntry = false; // an entry of its own, not only implied
    };
    QHash<QString, Seen> m_seen; // folded path -> what is there
};
