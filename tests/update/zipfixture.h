#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

// Zip archives written entry by entry, names exactly as given (unsafe ones included).
namespace ZipFixture {

struct Entry
{
    enum Kind { File, Folder, Link };
    QByteArray name;
    QByteArray content; // file content, or a link's target
    Kind kind = File;
};

inline Entry file(const QByteArray &name, const QByteArray &content) { return Entry{name, content, Entry::File}; }
inline Entry folder(const QByteArray &name) { return Entry{name, QByteArray(), Entry::Folder}; }
inline Entry link(const QByteArray &name, const QByteArray &target) { return Entry{name, target, Entry::Link}; }

inline bool write(const QString &path, const QList<Entry> &entries, bool deflate = true)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_set_options(zip, deflate ? "zip:compression=deflate,zip:hdrcharset=UTF-8"
                                           : "zip:compression=store,zip:hdrcharset=UTF-8");
#ifdef Q_OS_WIN
    // Wide names throughout: in the "C" locale the library cannot turn a UTF-8 name into the
    // multibyte form it would otherwise convert from, and hands the writer no name at all.
    bool ok = archive_write_open_filename_w(zip, reinterpret_cast<const wchar_t *>(path.utf16())) == ARCHIVE_OK;
#else
    bool ok = archive_write_open_filename(zip, QFile::encodeName(path).constData()) == ARCHIVE_OK;
#endif
    for (const Entry &item : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
#ifdef Q_OS_WIN
        const QString wideName = QString::fromUtf8(item.name);
        archive_entry_copy_pathname_w(entry, reinterpret_cast<const wchar_t *>(wideName.utf16()));
#else
        archive_entry_set_pathname_utf8(entry, item.name.constData());
#endif
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Entry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
#ifdef Q_OS_WIN
        {
            const QString target = QString::fromUtf8(item.content);
            archive_entry_copy_symlink_w(entry, reinterpret_cast<const wchar_t *>(target.utf16()));
        }
#else
            archive_entry_set_symlink_utf8(entry, item.content.constData());
#endif
            break;
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, item.content.size());
            break;
        }
        ok = archive_write_header(zip, entry) == ARCHIVE_OK;
        if (ok && item.kind == Entry::File && !item.content.isEmpty())
            ok = archive_write_data(zip, item.content.constData(), size_t(item.content.size())) == item.content.size();
        archive_entry_free(entry);
    }
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok;
}

// A stored (uncompressed) entry written byte by byte, for what a zip library will not write: names
// in any bytes with or without the UTF-8 flag, sizes and checksums that lie.
struct RawEntry
{
    QByteArray name;
    QByteArray content;
    bool utf8Flag = true;
    qint64 declaredSize = -1;   // -1: the content's size; above 0xFFFFFFFE it goes into a zip64 field
    bool wrongChecksum = false;
    qint64 headerOffset = -1;   // >= 0: only a directory record, pointing at this local header
    QByteArray localName{};     // not empty: the local header's name instead of `name`
};

// Bitwise CRC-32 as zip uses it, without a lookup table. Empty input gives 0.
inline quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The subtraction turns the low bit into a mask: 1 becomes all ones and applies the
        // polynomial, 0 leaves just the shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray rawZip(const QList<RawEntry> &entries)
{
    auto le16 = [](QByteArray *out, quint32 v) { out->append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto le32 = [&](QByteArray *out, quint32 v) { le16(out, v & 0xFFFF); le16(out, v >> 16); };
    auto le64 = [&](QByteArray *out, quint64 v) { le32(out, quint32(v)); le32(out, quint32(v >> 32)); };
    QByteArray body;
    QByteArray directory;
    for (const RawEntry &entry : entries) {
        const quint64 declared = entry.declaredSize < 0 ? quint64(entry.content.size()) : quint64(entry.declaredSize);
        const bool zip64 = declared >= 0xFFFFFFFFu;
        const quint32 crc = crc32Of(entry.content) ^ (entry.wrongChecksum ? 0x5A5A5A5Au : 0u);
        const quint32 flags = entry.utf8Flag ? 0x0800 : 0;
        QByteArray extra;
        if (zip64) {
            le16(&extra, 0x0001);
            le16(&extra, 16);
            le64(&extra, declared);
            le64(&extra, quint64(entry.content.size()));
        }
        const quint32 offset = entry.headerOffset >= 0 ? quint32(entry.headerOffset) : quint32(body.size());
        const QByteArray localName = entry.localName.isEmpty() ? entry.name : entry.localName;
        QByteArray local;
        le32(&local, 0x04034b50);
        le16(&local, zip64 ? 45 : 20);
        le16(&local, flags);
        le16(&local, 0);          // stored
        le32(&local, 0);          // time and date
        le32(&local, crc);
        le32(&local, zip64 ? 0xFFFFFFFFu : quint32(entry.content.size()));
        le32(&local, zip64 ? 0xFFFFFFFFu : quint32(declared));
        le16(&local, quint32(localName.size()));
        le16(&local, quint32(extra.size()));
        if (entry.headerOffset < 0)
            body += local + localName + extra + entry.content;

        le32(&directory, 0x02014b50);
        le16(&directory, 0x0314); // made by Unix
        le16(&directory, zip64 ? 45 : 20);
        le16(&directory, flags);
        le16(&directory, 0);
        le32(&directory, 0);
        le32(&directory, crc);
        le32(&directory, zip64 ? 0xFFFFFFFFu : quint32(entry.content.size()));
        le32(&directory, zip64 ? 0xFFFFFFFFu : quint32(declared));
        le16(&directory, quint32(entry.name.size()));
        le16(&directory, quint32(extra.size()));
        le16(&directory, 0);      // comment
        le16(&directory, 0);      // disk
        le16(&directory, 0);      // internal attributes
        le32(&directory, 0100644u << 16);
        le32(&directory, offset);
        directory += entry.name + extra;
    }
    QByteArray end;
    le32(&end, 0x06054b50);
    le32(&end, 0);
    le16(&end, quint32(entries.size()));
    le16(&end, quint32(entries.size()));
    le32(&end, quint32(directory.size()));
    le32(&end, quint32(body.size()));
    le16(&end, 0);
    return body + directory + end;
}

} // namespace ZipFixture
