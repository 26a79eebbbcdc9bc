#include "update/zipextract.h"

#include "env/textfiles.h"
#include "env/windowsnames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QSet>
#include <QStorageInfo>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 TimeLimitMs = 120000;
constexpr int MaxWorkers = 4;
constexpr int MaxWriters = 4; // file creation scales further than inflating
constexpr qint64 BytesPerWorker = 16 * 1024 * 1024; // below this one thread is quicker than starting more
constexpr qint64 EntryCostBytes = 64 * 1024;        // creating a file costs about as much as writing this much
constexpr qint64 SmallEntryBytes = 64 * 1024;       // below this on average, creating files is the work
// Bounds on what a package may unpack to: no project comes near them, a zip bomb passes them early.
constexpr qint64 MaxExpansionRatio = 200;
constexpr qint64 MaxExtractedBytes = qint64(64) * 1024 * 1024 * 1024;
constexpr qint64 MaxFreeSpaceMargin = qint64(64) * 1024 * 1024;

// a + b, or the largest value when that overflows; sizes come from the archive and may be anything.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// Names are read as the zip format writes them: UTF-8 when an entry says so, else CP437. The
// library converts them to the thread's locale, so the reading thread runs in a UTF-8 locale
// whatever the process was started with (LANG=C would otherwise lose every non-ASCII name).
class Utf8Names
{
public:
    Utf8Names()
    {
#ifdef Q_OS_UNIX
        m_locale = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale)
            m_previous = ::uselocale(m_locale);
#endif
    }
    ~Utf8Names()
    {
#ifdef Q_OS_UNIX
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
#endif
    }
    Utf8Names(const Utf8Names &) = delete;
    Utf8Names &operator=(const Utf8Names &) = delete;

private:
#ifdef Q_OS_UNIX
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
#endif
};

#ifndef Q_OS_WIN
// The zip as the reader sees it: opened by us and asked what it is, so that a pipe swapped in after
// the look at the name neither blocks the open nor gets read.
struct OpenedZip
{
    QFile file;
    std::vector<char> block = std::vector<char>(64 * 1024);
};
#endif

struct ReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
#ifndef Q_OS_WIN
    std::shared_ptr<OpenedZip> source; // outlives the reader that reads it
#endif
};
struct WriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};
using ReaderPtr = std::unique_ptr<archive, ReadDeleter>;
using WriterPtr = std::unique_ptr<archive, WriteDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// libarchive's own text, else the status it returned.
QString archiveError(archive *a, int status)
{
    const char *text = archive_error_string(a);
    if (text && *text)
        return QString::fromLocal8Bit(text).trimmed();
    return QStringLiteral("zip extraction failed with exit code %1").arg(status);
}

#ifndef Q_OS_WIN
la_ssize_t readOpenedZip(archive *a, void *data, const void **buffer)
{
    auto *zip = static_cast<OpenedZip *>(data);
    const ssize_t count = ::read(zip->file.handle(), zip->block.data(), zip->block.size());
    if (count < 0) {
        archive_set_error(a, errno, "Error reading zip: %s", std::strerror(errno));
        return -1;
    }
    *buffer = zip->block.data();
    return count;
}

la_int64_t seekOpenedZip(archive *a, void *data, la_int64_t offset, int whence)
{
    const off_t at = ::lseek(static_cast<OpenedZip *>(data)->file.handle(), offset, whence);
    if (at < 0) {
        archive_set_error(a, errno, "Error seeking in zip: %s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    return at;
}

// Skipping is seeking from here, never past the end: 0 lets the reader read and find the end itself.
la_int64_t skipOpenedZip(archive *, void *data, la_int64_t request)
{
    auto *zip = static_cast<OpenedZip *>(data);
    const off_t here = ::lseek(zip->file.handle(), 0, SEEK_CUR);
    if (here < 0 || request <= 0 || request > zip->file.size() - here)
        return 0;
    return ::lseek(zip->file.handle(), request, SEEK_CUR) < 0 ? 0 : request;
}
#endif

ReaderPtr openReader(const QString &zipPath, QString *error)
{
    ReaderPtr reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    // Names without the UTF-8 flag are CP437, as the format defines.
    archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "CP437");
#ifdef Q_OS_WIN
    // The wide forms: the ANSI code page cannot name every path.
    const int status = archive_read_open_filename_w(reader.get(), reinterpret_cast<const wchar_t *>(zipPath.utf16()),
                                                    64 * 1024);
#else
    auto source = std::make_shared<OpenedZip>();
    QString openError;
    switch (openRegularFile(source->file, zipPath, QIODevice::ReadOnly | QIODevice::Unbuffered, &openError)) {
    case RegularOpen::Ok:
        break;
    case RegularOpen::NotRegular:
        fail(error, QStringLiteral("zip not found: %1").arg(zipPath));
        return nullptr;
    case RegularOpen::Failed:
        fail(error, openError);
        return nullptr;
    }
    reader.get_deleter().source = source;
    archive_read_set_callback_data(reader.get(), source.get());
    archive_read_set_read_callback(reader.get(), readOpenedZip);
    archive_read_set_seek_callback(reader.get(), seekOpenedZip);
    archive_read_set_skip_callback(reader.get(), skipOpenedZip);
    const int status = archive_read_open1(reader.get());
#endif
    if (status != ARCHIVE_OK) {
        fail(error, archiveError(reader.get(), status));
        return nullptr;
    }
    return reader;
}

// The entry's name as text; false when it cannot be decoded, which fails the extraction: a name
// that is skipped would leave the installed project without that file.
bool entryName(archive_entry *entry, QString *name)
{
#ifdef Q_OS_WIN
    const wchar_t *wide = archive_entry_pathname_w(entry);
    if (!wide)
        return false;
    *name = QString::fromWCharArray(wide);
    return !name->isEmpty();
#else
    const char *raw = archive_entry_pathname(entry);
    if (!raw || !*raw)
        return false;
    const QByteArray bytes(raw);
    *name = QString::fromUtf8(bytes.constData(), bytes.size());
    return isValidUtf8(bytes);
#endif
}

// What an undecodable name is called in the error: its bytes when the library kept them, else
// its place in the archive.
QString undecodableName(archive_entry *entry, size_t index)
{
    const char *raw = archive_entry_pathname(entry);
    if (raw && *raw)
        return QString::fromLatin1(QByteArray(raw).toPercentEncoding("/"));
    return QStringLiteral("entry %1").arg(index + 1);
}

bool isUnsafeName(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("(^|/)\\.\\.(?=/|$)|^[A-Za-z]:|^[\\\\/]"));
    return unsafe.match(name).hasMatch();
}

// The entry's place under the destination, or empty when it names only the destination itself.
QString relativeTarget(const QString &name)
{
    QStringList parts;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        parts << segment;
    }
    return parts.join(QLatin1Char('/'));
}

struct PlannedEntry
{
    QString relative;
    qint64 size = 0;
    bool isDir = false;
};

// First pass: every name is looked at before anything is written. A warning here (a name the
// library could not convert, a damaged header) is a failure like any other.
bool checkNames(const QString &zipPath, std::vector<PlannedEntry> *plan, QString *error)
{
    const Utf8Names utf8;
    ReaderPtr reader = openReader(zipPath, error);
    if (!reader)
        return false;
    archive_entry *entry = nullptr;
    WindowsNameCheck windowsNames;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        QString name;
        const bool decoded = status >= ARCHIVE_WARN && entryName(entry, &name);
        if (status >= ARCHIVE_WARN && !decoded)
            return fail(error, QStringLiteral("zip entry name cannot be decoded: %1")
                                   .arg(undecodableName(entry, plan->size())));
        if (status != ARCHIVE_OK)
            return fail(error, archiveError(reader.get(), status));
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
        if (isUnsafeName(name) || !windowsNames.accepts(name, isDir))
            return fail(error, QStringLiteral("unsafe zip entry: ") + name);
        const qint64 size = archive_entry_size_is_set(entry) ? qMax<qint64>(archive_entry_size(entry), 0) : 0;
        plan->push_back(PlannedEntry{relativeTarget(name), size, isDir});
    }
}

// The total the plan may write, with the bounds that keep a bomb from filling the volume.
bool checkBudget(const QString &zipPath, const QString &root, const std::vector<PlannedEntry> &plan,
                 qint64 *budget, QString *error)
{
    qint64 declared = 0;
    for (const PlannedEntry &entry : plan)
        declared = saturatingAdd(declared, entry.size);
    const qint64 zipSize = qMax<qint64>(QFileInfo(zipPath).size(), 1);
    const qint64 ratioLimit = zipSize > std::numeric_limits<qint64>::max() / MaxExpansionRatio
        ? std::numeric_limits<qint64>::max()
        : zipSize * MaxExpansionRatio;
    if (declared > ratioLimit || declared > MaxExtractedBytes)
        return fail(error, QStringLiteral("zip declares %1 bytes of content, more than allowed for a %2-byte archive")
                               .arg(declared)
                               .arg(zipSize));
    const QStorageInfo volume(root);
    if (volume.isValid() && volume.isReady()) {
        const qint64 margin = qMin(MaxFreeSpaceMargin, volume.bytesTotal() / 50);
        if (saturatingAdd(declared, margin) > volume.bytesAvailable())
            return fail(error, QStringLiteral("not enough free space in %1 to extract %2 bytes (%3 bytes free)")
                                   .arg(root)
                                   .arg(declared)
                                   .arg(volume.bytesAvailable()));
    }
    *budget = declared;
    return true;
}

WriterPtr openWriter()
{
    WriterPtr writer(archive_write_disk_new());
    // Second line of defence behind the name check: no "..", no writing through links.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK);
    return writer;
}

// A plain file or folder with the entry's contents and time; links become files holding their target.
EntryPtr outputEntry(archive_entry *source, const QString &path, bool *isDir, QByteArray *linkText)
{
    EntryPtr out(archive_entry_new());
#ifdef Q_OS_WIN
    archive_entry_copy_pathname_w(out.get(), reinterpret_cast<const wchar_t *>(path.utf16()));
#else
    archive_entry_copy_pathname(out.get(), QFile::encodeName(path).constData());
#endif
    *isDir = archive_entry_filetype(source) == AE_IFDIR;
    linkText->clear();
    if (*isDir) {
        archive_entry_set_filetype(out.get(), AE_IFDIR);
        archive_entry_set_perm(out.get(), 0755);
    } else {
        archive_entry_set_filetype(out.get(), AE_IFREG);
        const auto mode = archive_entry_perm(source);
        archive_entry_set_perm(out.get(), (mode & 0111) ? 0755 : 0644);
        if (archive_entry_filetype(source) == AE_IFLNK) {
            if (const char *link = archive_entry_symlink(source))
                *linkText = link;
            archive_entry_set_size(out.get(), linkText->size());
        } else if (archive_entry_size_is_set(source)) {
            archive_entry_set_size(out.get(), archive_entry_size(source));
        }
    }
    if (archive_entry_mtime_is_set(source))
        archive_entry_set_mtime(out.get(), archive_entry_mtime(source), archive_entry_mtime_nsec(source));
    return out;
}

// What the workers of one extraction share.
struct Extraction
{
    QString zipPath;
    QString root;
    const std::vector<PlannedEntry> *plan = nullptr;
    QElapsedTimer clock;
    qint64 budget = 0;                 // declared total; writing more means the sizes lied
    std::atomic<qint64> written{0};
    std::atomic<bool> stop{false};
};

// Where an entry's data goes: the disk writer, or a buffer for a writer of the pool.
using DataSink = std::function<bool(const void *block, size_t size, la_int64_t offset)>;

// Copies one entry's data. Every status but OK fails: the library reports a failed write (a
// full disk) and a checksum mismatch as warnings, and either leaves a damaged file behind.
bool copyData(archive *reader, const DataSink &sink, archive *writer, Extraction &run, qint64 declared,
              QString *error)
{
    qint64 entryBytes = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK)
            return fail(error, archiveError(reader, status));
        const qint64 blockBytes = qint64(size);
        entryBytes = saturatingAdd(entryBytes, blockBytes);
        const qint64 total = run.written.fetch_add(blockBytes) + blockBytes;
        if (entryBytes > declared || total > run.budget)
            return fail(error, QStringLiteral("entry unpacks to more than the %1 bytes it declares").arg(declared));
        if (!sink(block, size, offset))
            return fail(error, archiveError(writer, ARCHIVE_FATAL));
        if (run.clock.elapsed() > TimeLimitMs)
            return fail(error, QStringLiteral("zip extraction timed out"));
    }
}

bool writeToDisk(archive *writer, const void *block, size_t size, la_int64_t offset)
{
    return archive_write_data_block(writer, block, size, offset) == ARCHIVE_OK;
}

// One reader and one writer over the entries [first, last) of the plan. Entries before `first`
// are passed over through the central directory without reading their data.
bool extractRange(Extraction &run, size_t first, size_t last, QString *error)
{
    const Utf8Names utf8;
    const std::vector<PlannedEntry> &plan = *run.plan;
    ReaderPtr reader = openReader(run.zipPath, error);
    if (!reader)
        return false;
    WriterPtr writer = openWriter();

    archive_entry *entry = nullptr;
    for (size_t index = 0; index < last; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return fail(error, QStringLiteral("zip changed while it was extracted: %1").arg(run.zipPath));
        if (status != ARCHIVE_OK)
            return fail(error, archiveError(reader.get(), status));
        if (index < first)
            continue;
        if (run.stop.load(std::memory_order_relaxed))
            return false;
        if (run.clock.elapsed() > TimeLimitMs)
            return fail(error, QStringLiteral("zip extraction timed out"));
        const QString &relative = plan[index].relative;
        if (relative.isEmpty())
            continue;

        bool isDir = false;
        QByteArray linkText;
        EntryPtr out = outputEntry(entry, run.root + QLatin1Char('/') + relative, &isDir, &linkText);
        // libarchive's texts do not always say which entry they are about.
        auto writeFailed = [&]() {
            return fail(error, relative + QStringLiteral(": ") + archiveError(writer.get(), ARCHIVE_FATAL));
        };
        if (archive_write_header(writer.get(), out.get()) != ARCHIVE_OK)
            return writeFailed();
        if (!isDir) {
            if (!linkText.isEmpty()) {
                if (archive_write_data(writer.get(), linkText.constData(), size_t(linkText.size()))
                    != la_ssize_t(linkText.size()))
                    return writeFailed();
            } else {
                QString copyError;
                archive *disk = writer.get();
                const DataSink sink = [disk](const void *block, size_t size, la_int64_t offset) {
                    return writeToDisk(disk, block, size, offset);
                };
                if (!copyData(reader.get(), sink, disk, run, plan[index].size, &copyError)) {
                    const bool timedOut = copyError == QLatin1String("zip extraction timed out");
                    return fail(error, timedOut ? copyError : relative + QStringLiteral(": ") + copyError);
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return writeFailed();
    }
    const int closed = archive_write_close(writer.get());
    if (closed != ARCHIVE_OK)
        return fail(error, archiveError(writer.get(), closed));
    return true;
}

// A worker never lets an exception out; running out of memory is one more failure.
bool extractRangeSafely(Extraction &run, size_t first, size_t last, QString *error)
{
    bool ok = false;
    try {
        ok = extractRange(run, first, last, error);
    } catch (const std::exception &e) {
        ok = fail(error, QStringLiteral("zip extraction failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ok = fail(error, QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL));
    }
    if (!ok)
        run.stop.store(true, std::memory_order_relaxed);
    return ok;
}

// Entries may be written in any order only when no two of them touch the same path: no name
// twice, and no file where another entry needs a folder. Letter case is ignored, as it is on the
// file systems the packages are installed on.
bool isOrderFree(const std::vector<PlannedEntry> &plan)
{
    QSet<QString> seen;
    QSet<QString> files;
    for (const PlannedEntry &entry : plan) {
        const QString key = entry.relative.toCaseFolded();
        if (key.isEmpty())
            continue;
        if (seen.contains(key))
            return false;
        seen.insert(key);
        if (!entry.isDir)
            files.insert(key);
    }
    for (const PlannedEntry &entry : plan) {
        const QString key = entry.relative.toCaseFolded();
        for (int cut = key.indexOf(QLatin1Char('/')); cut > 0; cut = key.indexOf(QLatin1Char('/'), cut + 1)) {
            if (files.contains(key.left(cut)))
                return false;
        }
    }
    return true;
}

// An entry read and inflated by the reader, waiting for a writer of the pool.
struct WriteJob
{
    size_t index = 0;
    QString relative;
    EntryPtr out;
    QByteArray data;
};

// The jobs between the one reader and the writers, bounded in bytes so that memory stays small.
class JobQueue
{
public:
    void push(WriteJob job)
    {
        QMutexLocker lock(&m_mutex);
        while (m_bytes > MaxQueuedBytes && !m_closed)
            m_notFull.wait(&m_mutex);
        m_bytes += job.data.size();
        m_jobs.push_back(std::move(job));
        m_notEmpty.wakeOne();
    }
    bool pop(WriteJob *job)
    {
        QMutexLocker lock(&m_mutex);
        while (m_jobs.empty() && !m_closed)
            m_notEmpty.wait(&m_mutex);
        if (m_jobs.empty())
            return false;
        *job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_bytes -= job->data.size();
        m_notFull.wakeOne();
        return true;
    }
    // No more jobs; writers finish what is queued (or drop it once the run has stopped).
    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        m_notEmpty.wakeAll();
        m_notFull.wakeAll();
    }

private:
    static constexpr qint64 MaxQueuedBytes = 32 * 1024 * 1024;
    QMutex m_mutex;
    QWaitCondition m_notEmpty;
    QWaitCondition m_notFull;
    std::deque<WriteJob> m_jobs;
    qint64 m_bytes = 0;
    bool m_closed = false;
};

// The first failure in archive order among the writers.
struct FirstFailure
{
    QMutex mutex;
    size_t index = std::numeric_limits<size_t>::max();
    QString message;

    void note(size_t at, const QString &text)
    {
        QMutexLocker lock(&mutex);
        if (at < index) {
            index = at;
            message = text;
        }
    }
};

void writeJobs(JobQueue &queue, Extraction &run, FirstFailure &failure)
{
    WriterPtr writer = openWriter();
    WriteJob job;
    while (queue.pop(&job)) {
        if (run.stop.load(std::memory_order_relaxed))
            continue;
        const bool ok = archive_write_header(writer.get(), job.out.get()) == ARCHIVE_OK
            && (job.data.isEmpty()
                || archive_write_data_block(writer.get(), job.data.constData(), size_t(job.data.size()), 0)
                    == ARCHIVE_OK)
            && archive_write_finish_entry(writer.get()) == ARCHIVE_OK;
        if (!ok) {
            failure.note(job.index, job.relative + QStringLiteral(": ") + archiveError(writer.get(), ARCHIVE_FATAL));
            run.stop.store(true, std::memory_order_relaxed);
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK && !run.stop.load())
        failure.note(std::numeric_limits<size_t>::max() - 1, archiveError(writer.get(), ARCHIVE_FATAL));
}

// Many small entries: creating the files is the work, so one reader inflates every entry once and
// a few writers of the pool create them. (Readers of their own would each have to pass over every
// header before their share, and contend for the time-zone lock the library takes per header.)
bool extractPipelined(Extraction &run, int writers, QString *error)
{
    const std::vector<PlannedEntry> &plan = *run.plan;
    JobQueue queue;
    FirstFailure failure;
    QVector<QFuture<void>> pool;
    for (int i = 0; i < writers; ++i) {
        pool << QtConcurrent::run(QThreadPool::globalInstance(), [&queue, &run, &failure]() {
            try {
                writeJobs(queue, run, failure);
            } catch (...) {
                failure.note(std::numeric_limits<size_t>::max() - 1,
                             QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL));
                run.stop.store(true);
            }
        });
    }

    QString readError;
    bool readOk = true;
    size_t readAt = plan.size();
    try {
        const Utf8Names utf8;
        ReaderPtr reader = openReader(run.zipPath, &readError);
        readOk = bool(reader);
        archive_entry *entry = nullptr;
        for (size_t index = 0; readOk && index < plan.size() && !run.stop.load(); ++index) {
            readAt = index;
            const int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF) {
                readOk = fail(&readError, QStringLiteral("zip changed while it was extracted: %1").arg(run.zipPath));
                break;
            }
            if (status != ARCHIVE_OK) {
                readOk = fail(&readError, archiveError(reader.get(), status));
                break;
            }
            if (run.clock.elapsed() > TimeLimitMs) {
                readOk = fail(&readError, QStringLiteral("zip extraction timed out"));
                break;
            }
            const QString &relative = plan[index].relative;
            if (relative.isEmpty())
                continue;
            WriteJob job;
            job.index = index;
            job.relative = relative;
            bool isDir = false;
            QByteArray linkText;
            job.out = outputEntry(entry, QFile::encodeName(run.root + QLatin1Char('/') + relative), &isDir, &linkText);
            if (!linkText.isEmpty()) {
                job.data = linkText;
            } else if (!isDir) {
                QByteArray &data = job.data;
                const DataSink sink = [&data](const void *block, size_t size, la_int64_t offset) {
                    if (offset > data.size())
                        data.append(int(offset - data.size()), '\0');
                    data.append(static_cast<const char *>(block), int(size));
                    return true;
                };
                QString copyError;
                if (!copyData(reader.get(), sink, nullptr, run, plan[index].size, &copyError)) {
                    const bool timedOut = copyError == QLatin1String("zip extraction timed out");
                    readOk = fail(&readError, timedOut ? copyError : relative + QStringLiteral(": ") + copyError);
                    break;
                }
            }
            queue.push(std::move(job));
        }
    } catch (const std::exception &e) {
        readOk = fail(&readError, QStringLiteral("zip extraction failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (!readOk)
        run.stop.store(true);
    queue.close();
    for (QFuture<void> &future : pool)
        future.waitForFinished();

    if (!readOk && readAt <= failure.index)
        return fail(error, readError);
    if (failure.index != std::numeric_limits<size_t>::max())
        return fail(error, failure.message);
    return true;
}

// Large packages are written by a few workers of the thread pool, each over a contiguous run of
// entries of about the same size; inflating, checking and writing then overlap instead of queueing
// behind each other. The calling thread takes the first run itself.
bool extractPlanned(Extraction &run, QString *error)
{
    const std::vector<PlannedEntry> &plan = *run.plan;
    qint64 total = 0;
    for (const PlannedEntry &entry : plan)
        total = saturatingAdd(total, saturatingAdd(entry.size, EntryCostBytes));
    int workers = int(qMin<qint64>(qMin(MaxWorkers, QThread::idealThreadCount()), total / BytesPerWorker));
    if (workers > 1 && !isOrderFree(plan))
        workers = 1;
    if (workers <= 1)
        return extractRangeSafely(run, 0, plan.size(), error);
    if (total / qint64(plan.size()) < SmallEntryBytes + EntryCostBytes)
        return extractPipelined(run, qBound(2, QThread::idealThreadCount() - 1, MaxWriters), error);

    std::vector<size_t> bounds{0};
    qint64 running = 0;
    for (size_t index = 0; index < plan.size(); ++index) {
        running = saturatingAdd(running, saturatingAdd(plan[index].size, EntryCostBytes));
        // running / total >= share / workers, without the products that could overflow.
        const double share = double(bounds.size()) / double(workers);
        if (double(running) >= double(total) * share && int(bounds.size()) < workers)
            bounds.push_back(index + 1);
    }
    bounds.push_back(plan.size());

    const size_t ranges = bounds.size() - 1;
    std::vector<QString> errors(ranges);
    std::vector<char> results(ranges, 0);
    QVector<QFuture<void>> others;
    for (size_t range = 1; range < ranges; ++range) {
        others << QtConcurrent::run(QThreadPool::globalInstance(), [&run, &bounds, &errors, &results, range]() {
            results[range] = extractRangeSafely(run, bounds[range], bounds[range + 1], &errors[range]);
        });
    }
    results[0] = extractRangeSafely(run, bounds[0], bounds[1], &errors[0]);
    // A run the pool has not started yet is taken over by this thread, so a full pool cannot stall it.
    for (QFuture<void> &future : others)
        future.waitForFinished();

    // The first real failure in archive order is the one reported; the others only stopped early.
    for (size_t range = 0; range < ranges; ++range) {
        if (!results[range] && !errors[range].isEmpty())
            return fail(error, errors[range]);
    }
    for (size_t range = 0; range < ranges; ++range) {
        if (!results[range])
            return fail(error, QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL));
    }
    return true;
}

} // namespace

bool extractZip(const QString &zipPath, const QString &destination, QString *error)
{
    // A pipe or a device in its place would block the reader; only a regular file is a package.
    if (!QFileInfo(zipPath).isFile())
        return fail(error, QStringLiteral("zip not found: %1").arg(zipPath));
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir())
        return fail(error, QStringLiteral("unable to create destination directory: %1").arg(destination));

    Extraction run;
    run.clock.start();
    run.zipPath = zipPath;
    // Links in the destination's own path are resolved once so that the link check below only
    // ever sees what the archive would create.
    run.root = QFileInfo(destination).canonicalFilePath();

    std::vector<PlannedEntry> plan;
    if (!checkNames(zipPath, &plan, error) || !checkBudget(zipPath, run.root, plan, &run.budget, error))
        return false;
    run.plan = &plan;
    return extractPlanned(run, error);
}
