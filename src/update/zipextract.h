#pragma once

#include <QString>

// Extracts a zip archive into `destination`. Every entry name is checked first; a name with a ".."
// segment, a drive letter or a leading slash or backslash stops the extraction before anything is
// written ("unsafe zip entry: <name>"). Entries become plain files and folders only, never links,
// and nothing is written outside `destination`. Gives up after two minutes.
bool extractZip(const QString &zipPath, const QString &destination, QString *error = nullptr);
