/*
 * Reads a zip package's central directory into a list of entries sorted by local header offset,
 * and notes the first entry whose layout is ambiguous. read() drives it: readEnd() locates the
 * directory, the records are parsed and sorted, then readLocalHeaders() checks each against its
 * local header. Structural damage fails the read, while a mismatched name or overlapping data
 * still succeeds and is reported through firstUnsafe(). Call that only after read() has succeeded.
 * Offsets taken from the file are bounded before use, since they are file data.
 */
#include "update/package/zipdirectory.h"

#include "update/package/zippackage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 kEndSearchBytes = 16 * 1024; // where the library looks for the end record
constexpr int kEndBytes = 22;
constexpr int kLocatorBytes = 20;
constexpr int kEnd64Bytes = 56;
constexpr int kEntryBytes = 46;
constexpr int kLocalBytes = 30;
constexpr qint64 kScanChunk = 64 * 1024;
constexpr qint64 kCloseHeaders = 4 * 1024; // headers this close are read together
// Also keeps the parser's int position from overflowing: 512 MiB plus one record's three 16-bit
// lengths stays far below 2^31.
constexpr qint64 kMaxDirectoryBytes = qint64(512) * 1024 * 1024;
constexpr quint32 kNoValue32 = 0xFFFFFFFFu;
constexpr quint16 kUtf8Flag = 0x0800;

quint16 le16(const char *p)
{
    // The quint8 casts stop a signed char from extending its sign: bytes 34 80 give 0x8034, not a
    // value with all the high bits set.
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

quint32 le32(const char *p)
{
    return quint32(le16(p)) | (quint32(le16(p + 2)) << 16);
}

quint64 le64(const char *p)
{
    return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}

bool isSignature(const char *p, char third, char fourth)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

QString damaged(const ZipPackage &package, const QString &what)
{
    return QStringLiteral("zip central directory is damaged (%1): %2").arg(what, package.path());
}

// Sizes and offset of an entry that did not fit in 32 bits, from its zip64 field; false when the
// field is missing a value it should hold or the extra data is malformed, as the library finds it.
bool readZip64(const char *extra, int length, quint64 *uncompressed, quint64 *compressed, quint64 *offset)
{
    int at = 0;
    if (length > 0 && length < 4)
        return false;
    // Walks the extra data field by field: two bytes of id, two of size, then the content. Ids
    // other than 1 are skipped by their size.
    while (at + 4 <= length) {
        const quint16 id = le16(extra + at);
        int size = le16(extra + at + 2);
        at += 4;
        if (at + size > length)
            return false;
        if (id == 0x0001) {
            int field = at;
            for (quint64 *value : {uncompressed, compressed, offset}) {
                // A value that did fit takes no room in the field, so the others move up: with
                // only the offset at 0xFFFFFFFF, the offset is the field's first 8 bytes.
                if (*value != kNoValue32)
                    continue;
                // Anything above the qint64 maximum would turn negative in the signed arithmetic
                // done later.
                if (size < 8 || le64(extra + field) > quint64(std::numeric_limits<qint64>::max()))
                    return false;
                *value = le64(extra + field);
                field += 8;
                size -= 8;
            }
            size = qMax(size, 0);
            // field + size is still the end of this field, however many values were taken from it.
            at = field + size;
            continue;
        }
        at += size;
    }
    // One to three leftover bytes cannot form another field header, so they count as malformed.
    return at == length;
}

} // namespace

// Searches backwards from the end of the package and settles on the first end record met; if that
// one is unusable, no earlier one is tried. On success `endOffset` is where the directory must
// stop: the plain end record, or the zip64 record when that is used.
Result<void> ZipDirectory::readEnd(ZipPackage &package, qint64 *directoryOffset, qint64 *endOffset)
{
    const qint64 tail = qMin(kEndSearchBytes, package.size());
    const Result<QByteArray> read = tail < kEndBytes ? Result<QByteArray>(Failure{}) : package.readAt(package.size() - tail, tail);
    if (!read)
        return Failure{QStringLiteral("not a zip archive: %1").arg(package.path())};
    const QByteArray &bytes = *read;
    const qint64 base = package.size() - tail;
    // The last end record: an archive stored inside the package has one of its own further up.
    for (int i = int(tail) - kEndBytes; i >= 0; --i) {
        const char *p = bytes.constData() + i;
        if (!isSignature(p, '\5', '\6'))
            continue;
        *endOffset = base + i;
        // One volume holding every entry, and a directory that ends before the record.
        const bool plain = le16(p + 4) == 0 && le16(p + 6) == 0 && le16(p + 8) == le16(p + 10)
            && qint64(le32(p + 16)) + qint64(le32(p + 12)) <= *endOffset;
        // The sum above is made in 64 bits so it cannot wrap. An offset of 0xFFFFFFFF in a smaller
        // package fails the test and leads to the zip64 records.
        if (plain) {
            *directoryOffset = le32(p + 16);
            return {};
        }
        // The zip64 locator, when there is one, sits directly before the end record.
        if (i < kLocatorBytes || !isSignature(p - kLocatorBytes, '\6', '\7'))
            break;
        const char *locator = p - kLocatorBytes;
        if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
            break;
        const quint64 end64 = le64(locator + 8);
        if (end64 > quint64(package.size()))
            break;
        const Result<QByteArray> record = package.readAt(qint64(end64), kEnd64Bytes);
        if (!record || !isSignature(record->constData(), '\6', '\6'))
            break;
        const char *r = record->constData();
        // The stored size leaves out the signature and the size field itself, 4 + 8 bytes: a
        // minimal record stores 44 and comes to 56 here.
        const quint64 recordSize = le64(r + 4) + 12;
        if (recordSize < quint64(kEnd64Bytes) || recordSize > 16384 || le32(r + 16) != 0 || le32(r + 20) != 0
            || le64(r + 24) != le64(r + 32) || le64(r + 48) > quint64(package.size()))
            break;
        *directoryOffset = qint64(le64(r + 48));
        *endOffset = qint64(end64);
        return {};
    }
    return Failure{QStringLiteral("not a zip archive: %1").arg(package.path())};
}

Result<void> ZipDirectory::read(ZipPackage &package)
{
    m_entries.clear();
    m_unsafeReason.clear();
    qint64 recorded = 0;
    qint64 end = 0;
    const Result<void> ended = readEnd(package, &recorded, &end);
    if (!ended)
        return ended;

    // Data put before the archive moves every offset: the directory is where the first record
    // is found from the offset the end record gives, and the local offsets move with it.
    qint64 start = -1;
    // Chunks overlap by 3 bytes, so a 4-byte signature split across two of them is still found
    // whole. An end signature also stops the scan, which is how an archive without entries gets a
    // start.
    for (qint64 at = recorded; start < 0 && at <= end; at += kScanChunk - 3) {
        const qint64 size = qMin(kScanChunk, package.size() - at);
        if (size < 4)
            break;
        const Result<QByteArray> read = package.readAt(at, size);
        if (!read)
            break;
        const QByteArray &chunk = *read;
        for (int i = 0; i + 4 <= chunk.size(); ++i) {
            const char *p = chunk.constData() + i;
            if (isSignature(p, '\1', '\2') || isSignature(p, '\5', '\6') || isSignature(p, '\6', '\6')) {
                start = at + i;
                break;
            }
        }
    }
    // The last chunk can reach past `end`, so a signature found there is no directory.
    if (start < 0 || start > end)
        return Failure{damaged(package, QStringLiteral("no directory before its end record"))};
    // With 512 bytes put in front, a recorded offset of 1000 finds the directory at 1512, and a
    // local header recorded at 0 is looked for at 512.
    const qint64 correction = start - recorded;
    if (end - start > kMaxDirectoryBytes)
        return Failure{damaged(package, QStringLiteral("directory too large"))};
    // The 4 extra bytes take in the end record's signature, which is what ends the loop below.
    const Result<QByteArray> read = package.readAt(start, end - start + 4);
    if (!read)
        return Failure{read.error()};
    const QByteArray &directory = *read;
    m_directoryStart = start;

    for (int at = 0;;) {
        if (at + 4 > directory.size())
            return Failure{damaged(package, QStringLiteral("no end record"))};
        const char *p = directory.constData() + at;
        if (isSignature(p, '\5', '\6') || isSignature(p, '\6', '\6'))
            break;
        if (!isSignature(p, '\1', '\2') || at + kEntryBytes > directory.size())
            return Failure{damaged(package, QStringLiteral("entry %1").arg(m_entries.size() + 1))};
        const int nameLength = le16(p + 28);
        const int extraLength = le16(p + 30);
        const int commentLength = le16(p + 32);
        if (at + kEntryBytes + nameLength + extraLength > directory.size())
            return Failure{damaged(package, QStringLiteral("entry %1").arg(m_entries.size() + 1))};
        quint64 uncompressed = le32(p + 24);
        quint64 compressed = le32(p + 20);
        quint64 offset = le32(p + 42);
        if (!readZip64(p + kEntryBytes + nameLength, extraLength, &uncompressed, &compressed, &offset))
            return Failure{damaged(package, QStringLiteral("entry %1").arg(m_entries.size() + 1))};
        Entry entry;
        entry.storedName = QByteArray(p + kEntryBytes, nameLength);
        entry.utf8Flag = (le16(p + 8) & kUtf8Flag) != 0;
        // Checked while still unsigned, so that the casts and the added correction below cannot
        // overflow.
        if (offset > quint64(package.size()) || compressed > quint64(package.size()))
            return Failure{damaged(package, QStringLiteral("entry %1").arg(m_entries.size() + 1))};
        entry.headerOffset = qint64(offset) + correction;
        entry.dataEnd = qint64(compressed); // completed with the local header's lengths
        m_entries.push_back(entry);
        // The comment's length is not checked here; if it leads past the buffer, the size test at
        // the top of the loop fails the read.
        at += kEntryBytes + nameLength + extraLength + commentLength;
    }
    // The library reads in the order of the local headers; entries at one offset stay in
    // directory order, so that the one the library would keep comes first.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry &a, const Entry &b) { return a.headerOffset < b.headerOffset; });
    return readLocalHeaders(package);
}

// Needs the entries sorted by offset: the shared window only moves forward, and overlaps are found
// by comparing neighbours. Only the first problem is kept, and its index refers to the sorted
// order.
Result<void> ZipDirectory::readLocalHeaders(ZipPackage &package)
{
    // Headers of small entries lie close together: one read serves many of them.
    QByteArray window;
    qint64 windowStart = 0;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        Entry &entry = m_entries[index];
        if (index > 0 && entry.headerOffset == m_entries[index - 1].headerOffset) {
            if (m_unsafeReason.isEmpty()) {
                m_unsafeIndex = index;
                m_unsafeReason = QStringLiteral("shares its data with another entry");
            }
            // The next entry is compared with this one, so it must carry the real end of the
            // shared data and not just its compressed size.
            entry.dataEnd = m_entries[index - 1].dataEnd;
            continue;
        }
        const qint64 need = kLocalBytes + entry.storedName.size();
        if (entry.headerOffset < windowStart || entry.headerOffset + need > windowStart + window.size()) {
            // The headers that follow closely come with this one; the data of larger entries is not read.
            qint64 span = need;
            for (size_t next = index + 1; next < m_entries.size(); ++next) {
                const Entry &after = m_entries[next];
                const qint64 end = after.headerOffset + kLocalBytes + after.storedName.size();
                if (after.headerOffset - m_entries[next - 1].headerOffset > kCloseHeaders
                    || end - entry.headerOffset > kScanChunk)
                    break;
                span = qMax(span, end - entry.headerOffset);
            }
            windowStart = entry.headerOffset;
            const qint64 size = qMin(span, package.size() - windowStart);
            // A package that ends before the fixed header and the expected name is damaged; `span`
            // may be cut short, as later entries then read for themselves.
            Result<QByteArray> read = size < need ? Result<QByteArray>(Failure{}) : package.readAt(windowStart, size);
            if (!read)
                return Failure{damaged(package, QStringLiteral("local header %1").arg(index + 1))};
            window = std::move(*read);
        }
        const char *p = window.constData() + (entry.headerOffset - windowStart);
        if (!isSignature(p, '\3', '\4'))
            return Failure{damaged(package, QStringLiteral("local header %1").arg(index + 1))};
        const int nameLength = le16(p + 26);
        const int extraLength = le16(p + 28);
        // The lengths are compared first: the window is only sure to hold as many name bytes as
        // the directory gave.
        const bool sameName = nameLength == entry.storedName.size()
            && std::memcmp(p + kLocalBytes, entry.storedName.constData(), size_t(nameLength)) == 0;
        // A header at 100 with a 5-byte name, no extra data and 20 compressed bytes ends at 155.
        // The next header may start at 155 or after a gap, but not at 150.
        entry.dataEnd += entry.headerOffset + kLocalBytes + nameLength + extraLength;
        if (m_unsafeReason.isEmpty()) {
            if (!sameName) {
                m_unsafeIndex = index;
                m_unsafeReason = QStringLiteral("its local header names another path");
            } else if (index > 0 && entry.headerOffset < m_entries[index - 1].dataEnd) {
                m_unsafeIndex = index;
                m_unsafeReason = QStringLiteral("starts inside the data of another entry");
            }
        }
    }
    // Checking the last entry is enough: with no overlap found, every earlier one ends at or
    // before the next header.
    if (m_unsafeReason.isEmpty() && !m_entries.empty() && m_entries.back().dataEnd > m_directoryStart) {
        m_unsafeIndex = m_entries.size() - 1;
        m_unsafeReason = QStringLiteral("its data runs into the central directory");
    }
    return {};
}

std::optional<ZipDirectory::Unsafe> ZipDirectory::firstUnsafe() const
{
    // An empty reason stands for no finding; the index has no meaning then.
    if (m_unsafeReason.isEmpty())
        return std::nullopt;
    return Unsafe{m_unsafeIndex, m_unsafeReason};
}
