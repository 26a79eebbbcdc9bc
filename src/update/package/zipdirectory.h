#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class ZipPackage;

// The central directory of a zip package read as the library's seeking reader reads it (the last
// end record in the final 16 KiB, the directory found from the offset it gives, entries in the
// order of their local headers), with what the library does not check: entries that share a local
// header (the library keeps one of them) or whose data runs into the next one, and local headers
// that name another path than the directory does (the library takes the local name).
class ZipDirectory
{
public:
    struct Entry
    {
        QByteArray storedName; // the bytes as stored, separators untouched
        bool utf8Flag = false;
        qint64 headerOffset = 0;
        qint64 dataEnd = 0; // one past the entry's compressed data
    };

    // A failure with the reason when the package holds no central directory that can be read.
    Result<void> read(ZipPackage &package);
    // In the order of their local headers.
    const std::vector<Entry> &entries() const { return m_entries; }
    struct Unsafe
    {
        size_t index = 0;
        QString reason;
    };
    // The first entry that cannot be extracted as its own file, and why; nothing when there is none.
    std::optional<Unsafe> firstUnsafe() const;

private:
    Result<void> readEnd(ZipPackage &package, qint64 *directoryOffset, qint64 *endOffset);
    Result<void> readLocalHeaders(ZipPackage &package);

    std::vector<Entry> m_entries;
    qint64 m_directoryStart = 0;
    size_t m_unsafeIndex = 0;
    QString m_unsafeReason;
};
