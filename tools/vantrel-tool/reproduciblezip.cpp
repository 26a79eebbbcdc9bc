/*
 * Packs a folder into a zip whose bytes do not depend on when, where or by whom it is packed. The
 * tree is first walked into a sorted list, and links and special files are refused before the zip
 * is opened. Each item is then written with a fixed time, owner and mode, so only names and
 * contents of the source count. The time zone has to be set before the first entry is written. If
 * writing an entry or closing the archive fails, the partial zip is deleted and the reason is left
 * in the caller's error string.
 */
#include "reproduciblezip.h"

#include "fs/regularfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// 1980-01-02 00:00:00 UTC: the zip date field starts in 1980.
constexpr time_t kFixedTime = 315619200;
// Files are read in pieces of 1 MiB, so a large one never has to fit in memory.
constexpr qint64 kChunk = 1024 * 1024;

struct Item
{
    // Also the sort key. The closing slash makes a directory's name a prefix of the names inside
    // it.
    QByteArray name; // relative, "/"-separated, directories end with "/"
    QString path;
    bool directory;
};

// Lets the unique_ptr in writeReproducibleZip free the archive on every way out, early returns
// included.
struct ArchiveDeleter
{
    void operator()(archive *zip) const { archive_write_free(zip); }
};

// The zip date field holds local time; packing in UTC keeps the bytes the same in every zone.
void packInUtc()
{
#ifdef Q_OS_WIN
    // This changes the environment of the whole process and is not undone; tzset makes the C
    // runtime take up the new value.
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
}

bool collect(const QString &folder, const QStringList &leaveOut, std::vector<Item> *items, QString *error)
{
    const QDir root(folder);
    // Hidden and system entries are listed too, so that something that cannot be packed is met and
    // refused below, not silently missing from the zip.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = root.relativeFilePath(path);
        // Only the first part of the path is compared: with "logs" left out, logs/a.txt is skipped
        // and data/logs/a.txt is kept. Coming first, this also lets left-out folders contain
        // links.
        if (leaveOut.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        // Has to be asked before isDir and isFile, which follow a link and answer for its target.
        if (info.isSymLink()) {
            *error = QStringLiteral("links cannot be packed: %1").arg(path);
            return false;
        }
        if (!info.isDir() && !info.isFile()) {
            *error = QStringLiteral("not a regular file: %1").arg(path);
            return false;
        }
        items->push_back({relative.toUtf8() + (info.isDir() ? "/" : ""), path, info.isDir()});
    }
    // The walk returns entries in whatever order the file system has. Comparing the UTF-8 bytes
    // gives one order everywhere and puts "a/" before "a/b".
    std::sort(items->begin(), items->end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return true;
}

bool addItem(archive *zip, const Item &item, QString *error)
{
    std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(), archive_entry_free);
#ifdef Q_OS_WIN
    // The wide form: in the "C" locale of the C runtime the library cannot convert a UTF-8 name
    // for the writer, which then gets none (and crashes on a name beyond Latin-1).
    const QString wideName = QString::fromUtf8(item.name);
    archive_entry_copy_pathname_w(entry.get(), reinterpret_cast<const wchar_t *>(wideName.utf16()));
#else
    archive_entry_set_pathname_utf8(entry.get(), item.name.constData());
#endif
    archive_entry_set_mtime(entry.get(), kFixedTime, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    QFile file;
    if (item.directory) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_set_size(entry.get(), 0);
    } else {
        // Asked of what was opened: a pipe swapped in after the walk would block the packing.
        const QString notRegular = QStringLiteral("not a regular file: %1").arg(item.path);
        const Result<void> opened = Fs::openRegularFile(file, item.path, QIODevice::ReadOnly, notRegular);
        if (!opened) {
            // The system's reason is named with the path; the refusal already names it.
            *error = opened.error() == notRegular ? notRegular : QStringLiteral("%1: %2").arg(item.path, opened.error());
            return false;
        }
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // One mode for every file, so the source's permissions, an executable bit included, do not
        // reach the zip.
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), file.size());
    }
    if (archive_write_header(zip, entry.get()) != ARCHIVE_OK) {
        *error = QStringLiteral("unable to pack %1: %2").arg(item.path, QString::fromLocal8Bit(archive_error_string(zip)));
        return false;
    }
    if (item.directory)
        return true;
    std::vector<char> buffer(kChunk);
    qint64 total = 0;
    for (;;) {
        const qint64 count = file.read(buffer.data(), kChunk);
        if (count < 0) {
            *error = QStringLiteral("%1: %2").arg(item.path, file.errorString());
            return false;
        }
        if (count == 0)
            break;
        // A short write counts as a failure as well, not only a negative result.
        if (archive_write_data(zip, buffer.data(), size_t(count)) != count) {
            *error = QStringLiteral("unable to pack %1: %2").arg(item.path, QString::fromLocal8Bit(archive_error_string(zip)));
            return false;
        }
        total += count;
    }
    if (total != file.size()) {
        *error = QStringLiteral("%1 changed while it was packed").arg(item.path);
        return false;
    }
    return true;
}

} // namespace

bool writeReproducibleZip(const QString &folder, const QString &zipPath, const QStringList &leaveOut, QString *error)
{
    std::vector<Item> items;
    // The whole list is made before the zip exists, so a refused entry leaves no file behind.
    if (!collect(folder, leaveOut, &items, error))
        return false;
    packInUtc();

    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    archive_write_set_format_zip(zip.get());
    archive_write_set_options(zip.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8");
#ifdef Q_OS_WIN
    const int opened = archive_write_open_filename_w(zip.get(), reinterpret_cast<const wchar_t *>(zipPath.utf16()));
#else
    const int opened = archive_write_open_filename(zip.get(), QFile::encodeName(zipPath).constData());
#endif
    if (opened != ARCHIVE_OK) {
        *error = QStringLiteral("unable to write %1: %2").arg(zipPath, QString::fromLocal8Bit(archive_error_string(zip.get())));
        return false;
    }
    for (const Item &item : items) {
        if (!addItem(zip.get(), item, error)) {
            // Closed before the removal, since Windows does not normally delete a file that is
            // still open.
            archive_write_close(zip.get());
            QFile::remove(zipPath);
            return false;
        }
    }
    // The close writes the central directory; a full disk shows here.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        *error = QStringLiteral("unable to write %1: %2").arg(zipPath, QString::fromLocal8Bit(archive_error_string(zip.get())));
        QFile::remove(zipPath);
        return false;
    }
    return true;
}
