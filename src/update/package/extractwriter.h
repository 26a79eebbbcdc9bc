#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <vector>

#ifdef Q_OS_WIN
#include <memory>
struct archive;
#endif

// An entry's modification time as the archive gives it; unset leaves the time of writing.
struct EntryTime
{
    bool isSet = false;
    qint64 seconds = 0;
    long nanoseconds = 0;
};

// Writes the plain files and folders of one extraction below its destination folder, which must
// exist. Paths are relative, separated by '/', and hold no empty, "." or ".." segment. Nothing
// is written through a link: a link found in the way is removed and replaced, and whatever stood
// where a file goes is removed first, so a new file never shares its data with an old one. On
// POSIX every folder is opened below the destination's own descriptor (never through a link) and
// the descriptors are kept for the next entries; on Windows libarchive's disk writer does the
// work. Folder times are set by finish(), after every file in them is written. Errors name the
// failure, not the entry; one writer is used by one thread at a time.
class ExtractWriter
{
public:
    // `cachedFolders`: how many folder descriptors this writer may keep (POSIX).
    explicit ExtractWriter(const QString &root, int cachedFolders = 64);
    ~ExtractWriter();
    ExtractWriter(const ExtractWriter &) = delete;
    ExtractWriter &operator=(const ExtractWriter &) = delete;

    Result<void> createFolder(const QString &relative, const EntryTime &time);
    // A new file of `size` bytes (as declared) written by writeBlock() and completed by endFile().
    Result<void> beginFile(const QString &relative, bool executable, qint64 size, const EntryTime &time);
    Result<void> writeBlock(const void *data, size_t size, qint64 offset);
    Result<void> endFile();
    Result<void> finish();

    // The folders each of `writers` writers may keep open, so that all of them together stay
    // within the descriptors the process has left. A writer that runs out anyway keeps fewer.
    static int cachedFoldersFor(int writers);

private:
#ifdef Q_OS_WIN
    struct DiskDeleter
    {
        void operator()(archive *disk) const;
    };
    Failure diskFailed() const;

    QString m_root;
    std::unique_ptr<archive, DiskDeleter> m_disk;
#else
    struct FolderTime
    {
        QByteArray path;
        EntryTime time;
    };
    Result<int> folder(const QByteArray &path, bool create);
    Result<int> openFolderPath(const QByteArray &path, bool create, bool *outOfDescriptors);
    // Closes the cached folders and halves the cache; false when none were open.
    bool releaseFolders();
    void dropFolders();

    QByteArray m_rootPath;
    int m_root = -1;
    int m_file = -1;
    EntryTime m_fileTime;
    QHash<QByteArray, int> m_folders; // relative folder path -> open descriptor
    int m_maxCached = 0;
    std::vector<FolderTime> m_folderTimes;
#endif
};
