#pragma once

#include <QHash>
#include <QString>

// Names that Windows cannot hold as written: reserved device names in any segment (CON, NUL, COM1,
// LPT², aux.txt...), segments ending in a dot or a space (Windows drops them, so "a." lands on "a"), a ':'
// (an alternate data stream of another file), characters Windows refuses, and paths that differ from
// an earlier one only by letter case (both would land on one file). Packages are made for Windows
// machines, so the extraction refuses such names everywhere.
class WindowsNameCheck
{
public:
    // True when the relative path (separated by '/') may be written beside the paths accepted before.
    bool accepts(const QString &relativePath, bool isFolder);

    // One segment alone, without the case rule.
    static bool isSafeSegment(const QString &segment);

private:
    // Folded path -> the path as first seen and whether it was a folder.
    QHash<QString, QPair<QString, bool>> m_seen;
};
