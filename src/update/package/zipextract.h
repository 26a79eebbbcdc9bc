#pragma once

#include "base/result.h"

#include <QString>

// Extracts a zip archive into `destination`. Every entry name is checked first; a name with a ".."
// segment, a drive letter or a leading slash or backslash stops the extraction before anything is
// written ("unsafe zip entry: <name>"). Entries become plain files and folders only, never links,
// and nothing is written outside `destination`. Names are read as ZipEntryName says, whatever the
// process locale. A package whose entries would land on one another is unsafe too: a path twice
// (a/b beside a/./b or a//b), a file where another entry has a folder in any letter case (Notes
// beside notes/readme.txt), entries that share or overlap their data, or a local header naming
// another path than the central directory. A name that cannot be decoded, any warning of the
// library while writing or checking data (a full disk, a bad checksum), content past the declared
// sizes, a total past 200 times the archive or 64 GiB, or too little free space fails the
// extraction (the failure is its English error text). Gives up after two minutes.
Result<void> extractZip(const QString &zipPath, const QString &destination);
