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
    const QByteArray nativePath = QFile::encodeName(path);
    bool ok = archive_write_open_filename(zip, nativePath.constData()) == ARCHIVE_OK;
    for (const Entry &item : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.constData());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Entry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink_utf8(entry, item.content.constData());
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

} // namespace ZipFixture
