#include "update/package/extractwriter.h"


#include <QFile>

#ifdef Q_OS_WIN
#include <archive.h>
#include <archive_entry.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

// libarchive's writer with its own checks: no "..", nothing written through a link, whatever is in
// the way removed first. It sets the folders' times when it is closed.
ExtractWriter::ExtractWriter(const QString &root, int cachedFolders)
    : m_root(root)
    , m_disk(archive_write_disk_new())
{
    Q_UNUSED(cachedFolders)
    archive_write_disk_set_options(m_disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK);
}

ExtractWriter::~ExtractWriter() = default;

void ExtractWriter::DiskDeleter::operator()(archive *disk) const
{
    archive_write_free(disk);
}

int ExtractWriter::cachedFoldersFor(int writers)
{
    Q_UNUSED(writers)
    return 0;
}

Failure ExtractWriter::diskFailed() const
{
    const char *text = archive_error_string(m_disk.get());
    return Failure{text && *text ? QString::fromLocal8Bit(text).trimmed()
                                 : QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL)};
}

namespace {

struct EntryDeleter
{
    void operator()(archive_entry *entry) const { archive_entry_free(entry); }
};

std::unique_ptr<archive_entry, EntryDeleter> diskEntry(const QString &path, const EntryTime &time)
{
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    // The wide form: the ANSI code page cannot name every path.
    archive_entry_copy_pathname_w(entry.get(), reinterpret_cast<const wchar_t *>(path.utf16()));
    if (time.isSet)
        archive_entry_set_mtime(entry.get(), time_t(time.seconds), time.nanoseconds);
    return entry;
}

} // namespace

Result<void> ExtractWriter::createFolder(const QString &relative, const EntryTime &time)
{
    auto entry = diskEntry(m_root + QLatin1Char('/') + relative, time);
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    if (archive_write_header(m_disk.get(), entry.get()) != ARCHIVE_OK
        || archive_write_finish_entry(m_disk.get()) != ARCHIVE_OK)
        return diskFailed();
    return {};
}

Result<void> ExtractWriter::beginFile(const QString &relative, bool executable, qint64 size, const EntryTime &time)
{
    auto entry = diskEntry(m_root + QLatin1Char('/') + relative, time);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
    archive_entry_set_size(entry.get(), size);
    if (archive_write_header(m_disk.get(), entry.get()) != ARCHIVE_OK)
        return diskFailed();
    return {};
}

Result<void> ExtractWriter::writeBlock(const void *data, size_t size, qint64 offset)
{
    if (archive_write_data_block(m_disk.get(), data, size, offset) != ARCHIVE_OK)
        return diskFailed();
    return {};
}

Result<void> ExtractWriter::endFile()
{
    if (archive_write_finish_entry(m_disk.get()) != ARCHIVE_OK)
        return diskFailed();
    return {};
}

Result<void> ExtractWriter::finish()
{
    if (archive_write_close(m_disk.get()) != ARCHIVE_OK)
        return diskFailed();
    return {};
}

#else

namespace {

// Enough for the folders a package writes into at once; past it the cache starts again. When the
// process runs out of descriptors the cache shrinks instead of the extraction failing.
constexpr int kMaxCachedFolders = 64;
// With a limit above this, every writer's cache fits whatever is open.
constexpr int kDescriptorsToCount = 4096;
// Left for what else the process opens meanwhile.
constexpr int kDescriptorMargin = 8;
// Another writer of the same extraction may be creating or replacing the same folder meanwhile.
constexpr int kMaxAttempts = 4;

Failure failCode(const QString &what, int code)
{
    return Failure{what + QStringLiteral(": ") + qt_error_string(code)};
}

bool isPlainSegment(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

timespec fileTime(const EntryTime &time)
{
    timespec value{};
    value.tv_sec = time_t(time.seconds);
    value.tv_nsec = time.nanoseconds >= 0 && time.nanoseconds < 1000000000L ? time.nanoseconds : 0;
    return value;
}

bool setTime(int fd, const EntryTime &time)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = fileTime(time);
    return ::futimens(fd, times) == 0;
}

// Removes what is at `name` so that a new object can take its place: a file, a link, a pipe or
// an empty folder. A folder with content stays and fails.
Result<void> removeInTheWay(int folder, const QByteArray &name, bool *removedFolder)
{
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
        return {};
    const int code = errno;
    if (code != EISDIR && code != EPERM)
        return failCode(QStringLiteral("cannot remove what is in the way"), code);
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        *removedFolder = true;
        return {};
    }
    return failCode(QStringLiteral("cannot remove what is in the way"), errno == ENOTDIR ? code : errno);
}

bool isOutOfDescriptors(int code)
{
    return code == EMFILE || code == ENFILE;
}

// The folder `name` below `parent`, opened without following a link. With `create`, a missing
// folder is made and a link in its place is replaced by one; with `replace` too, so is any other
// non-folder. `shown` names the folder in errors; `outOfDescriptors` tells the process had none left.
Result<int> openFolderStep(int parent, const QByteArray &name, bool create, bool replace, const QByteArray &shown,
                           bool *outOfDescriptors)
{
    *outOfDescriptors = false;
    const QString what = QStringLiteral("cannot create folder %1").arg(QFile::decodeName(shown));
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int code = errno;
        if (code == EINTR)
            continue;
        *outOfDescriptors = isOutOfDescriptors(code);
        if (!create || *outOfDescriptors)
            return failCode((create ? what : QStringLiteral("cannot open folder %1").arg(QFile::decodeName(shown))), code);
        if (code == ENOENT) {
            if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
                return failCode(what, errno);
            continue;
        }
        // A link gives ELOOP (EMLINK on some systems); something else that is no folder, ENOTDIR.
        if (code != ELOOP && code != EMLINK && code != ENOTDIR)
            return failCode(what, code);
        struct stat status{};
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return failCode(what, errno);
        }
        if (S_ISDIR(status.st_mode))
            continue;
        if (!S_ISLNK(status.st_mode) && !replace)
            return Failure{what + QStringLiteral(": a file is in the way")};
        bool removedFolder = false;
        const Result<void> removed = removeInTheWay(parent, name, &removedFolder);
        if (!removed)
            return Failure{what + QStringLiteral(": ") + removed.error()};
    }
    return Failure{what + QStringLiteral(": it changed while it was written")};
}

} // namespace

ExtractWriter::ExtractWriter(const QString &root, int cachedFolders)
    : m_rootPath(QFile::encodeName(root))
    , m_maxCached(qBound(1, cachedFolders, kMaxCachedFolders))
{
    m_root = ::open(m_rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ExtractWriter::~ExtractWriter()
{
    if (m_file >= 0)
        ::close(m_file);
    dropFolders();
    if (m_root >= 0)
        ::close(m_root);
}

int ExtractWriter::cachedFoldersFor(int writers)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur > rlim_t(kDescriptorsToCount))
        return kMaxCachedFolders;
    // Descriptors are numbered from the lowest free one: those below the limit that answer are in use.
    int inUse = 0;
    for (int fd = 0; fd < int(limit.rlim_cur); ++fd)
        inUse += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    // Each writer also holds the destination, a file and one folder on the way down.
    const int spare = int(limit.rlim_cur) - inUse - kDescriptorMargin - 3 * qMax(writers, 1);
    return qBound(1, spare / qMax(writers, 1), kMaxCachedFolders);
}

bool ExtractWriter::releaseFolders()
{
    if (m_folders.isEmpty())
        return false;
    m_maxCached = qMax(1, m_folders.size() / 2);
    dropFolders();
    return true;
}

void ExtractWriter::dropFolders()
{
    for (const int fd : qAsConst(m_folders))
        ::close(fd);
    m_folders.clear();
}

// The descriptor of a folder below the destination, from the cache or opened segment by segment
// from its parent's (when that is cached) or the destination's. The cache owns it.
Result<int> ExtractWriter::folder(const QByteArray &path, bool create)
{
    if (m_root < 0)
        return Failure{QStringLiteral("cannot open %1").arg(QFile::decodeName(m_rootPath))};
    if (path.isEmpty())
        return m_root;
    const auto cached = m_folders.constFind(path);
    if (cached != m_folders.constEnd())
        return cached.value();
    if (m_folders.size() >= m_maxCached)
        dropFolders();

    for (;;) {
        bool outOfDescriptors = false;
        const Result<int> fd = openFolderPath(path, create, &outOfDescriptors);
        if (fd) {
            m_folders.insert(path, *fd);
            return fd;
        }
        if (!outOfDescriptors || !releaseFolders())
            return fd;
    }
}

// Opens `path` segment by segment from its parent's descriptor (when that is cached) or the
// destination's; the caller owns the result.
Result<int> ExtractWriter::openFolderPath(const QByteArray &path, bool create, bool *outOfDescriptors)
{
    int current = m_root;
    int from = 0;
    const int cut = path.lastIndexOf('/');
    if (cut > 0) {
        const auto parent = m_folders.constFind(path.left(cut));
        if (parent != m_folders.constEnd()) {
            current = parent.value();
            from = cut + 1;
        }
    }
    bool owned = false;
    while (from <= path.size()) {
        int end = path.indexOf('/', from);
        if (end < 0)
            end = path.size();
        const QByteArray name = path.mid(from, end - from);
        const Result<int> next = isPlainSegment(name)
            ? openFolderStep(current, name, create, false, path.left(end), outOfDescriptors)
            : Result<int>(Failure{QStringLiteral("unsafe path: %1").arg(QFile::decodeName(path))});
        if (owned)
            ::close(current);
        if (!next)
            return next;
        current = *next;
        owned = true;
        from = end + 1;
    }
    return current;
}

Result<void> ExtractWriter::createFolder(const QString &relative, const EntryTime &time)
{
    const QByteArray path = QFile::encodeName(relative);
    const int cut = path.lastIndexOf('/');
    const QByteArray name = path.mid(cut + 1);
    if (!isPlainSegment(name))
        return Failure{QStringLiteral("unsafe path: %1").arg(relative)};
    while (!m_folders.contains(path)) {
        const Result<int> parent = folder(cut < 0 ? QByteArray() : path.left(cut), true);
        if (!parent)
            return Failure{parent.error()};
        // The folder an entry names replaces a file in its place, as a file replaces a folder.
        bool outOfDescriptors = false;
        const Result<int> fd = openFolderStep(*parent, name, true, true, path, &outOfDescriptors);
        if (!fd) {
            if (outOfDescriptors && releaseFolders())
                continue;
            return Failure{fd.error()};
        }
        if (m_folders.size() >= m_maxCached)
            dropFolders();
        m_folders.insert(path, *fd);
    }
    if (time.isSet)
        m_folderTimes.push_back(FolderTime{path, time});
    return {};
}

Result<void> ExtractWriter::beginFile(const QString &relative, bool executable, qint64 size, const EntryTime &time)
{
    Q_UNUSED(size)
    Q_ASSERT(m_file < 0);
    const QByteArray path = QFile::encodeName(relative);
    const int cut = path.lastIndexOf('/');
    const QByteArray name = path.mid(cut + 1);
    const QByteArray parentPath = cut < 0 ? QByteArray() : path.left(cut);
    if (!isPlainSegment(name))
        return Failure{QStringLiteral("unsafe path: %1").arg(relative)};
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const Result<int> parent = folder(parentPath, true);
        if (!parent)
            return Failure{parent.error()};
        // O_EXCL: never into a file that is there already (it may be linked elsewhere), never through a link.
        const int fd = ::openat(*parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                executable ? 0755 : 0644);
        if (fd >= 0) {
            m_file = fd;
            m_fileTime = time;
            return {};
        }
        const int code = errno;
        if (code == EINTR || (isOutOfDescriptors(code) && releaseFolders()))
            continue;
        if (code != EEXIST)
            return failCode(QStringLiteral("cannot create file"), code);
        bool removedFolder = false;
        const Result<void> removed = removeInTheWay(*parent, name, &removedFolder);
        if (!removed)
            return removed;
        // A removed folder may be cached, and so may folders below it.
        if (removedFolder)
            dropFolders();
    }
    return Failure{QStringLiteral("cannot create file: it changed while it was written")};
}

Result<void> ExtractWriter::writeBlock(const void *data, size_t size, qint64 offset)
{
    if (m_file < 0 || offset < 0)
        return Failure{QStringLiteral("write failed: no file is open at offset %1").arg(offset)};
    const char *bytes = static_cast<const char *>(data);
    off_t at = off_t(offset);
    while (size > 0) {
        const ssize_t count = ::pwrite(m_file, bytes, size, at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return failCode(QStringLiteral("write failed"), count < 0 ? errno : ENOSPC);
        bytes += count;
        at += count;
        size -= size_t(count);
    }
    return {};
}

Result<void> ExtractWriter::endFile()
{
    if (m_file < 0)
        return {};
    Result<void> result;
    if (m_fileTime.isSet && !setTime(m_file, m_fileTime))
        result = failCode(QStringLiteral("cannot set the file's time"), errno);
    // A network volume may report a failed write only here.
    if (::close(m_file) != 0 && errno != EINTR && result)
        result = failCode(QStringLiteral("write failed"), errno);
    m_file = -1;
    return result;
}

Result<void> ExtractWriter::finish()
{
    Result<void> result;
    for (const FolderTime &entry : m_folderTimes) {
        // A later entry may have put a file in its place; that one keeps its own time.
        const Result<int> fd = folder(entry.path, false);
        if (fd && !setTime(*fd, entry.time) && result)
            result = failCode(QStringLiteral("cannot set the time of folder %1").arg(QFile::decodeName(entry.path)),
                              errno);
    }
    m_folderTimes.clear();
    dropFolders();
    return result;
}

#endif
