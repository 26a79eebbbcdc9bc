#include "update/package/zipextract.h"

#include "fs/regularfile.h"
#include "fs/windowsnames.h"
#include "update/package/extractwriter.h"
#include "update/package/zipdirectory.h"
#include "update/package/zipentryname.h"
#include "update/package/zipentrypaths.h"
#include "update/package/zippackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QStorageInfo>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <clocale>
#include <locale.h>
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

// A ".." segment, a drive letter, or a leading slash or backslash.
bool isUnsafeName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        const ushort drive = name.at(0).unicode();
        if ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))
            return true;
    }
    // A ".." segment; as in a regular expression's "$", a newline that ends the name ends it too.
    const QLatin1String parent("..");
    for (int at = name.indexOf(parent); at >= 0; at = name.indexOf(parent, at + 1)) {
        const int after = at + 2;
        const bool starts = at == 0 || name.at(at - 1) == QLatin1Char('/');
        const bool ends = after == name.size() || name.at(after) == QLatin1Char('/')
            || (after == name.size() - 1 && name.at(after) == QLatin1Char('\n'));
        if (starts && ends)
            return true;
    }
    return false;
}

bool isEmptyOrDotSegment(const QString &name, int start, int end)
{
    return end == start || (end == start + 1 && name.at(start) == QLatin1Char('.'));
}

// The entry's place under the destination, or empty when it names only the destination itself.
QString relativeTarget(const QString &name)
{
    // Most names hold no empty or "." segment and are their own place.
    bool clean = true;
    for (int start = 0; clean;) {
        int end = name.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = name.size();
        clean = !isEmptyOrDotSegment(name, start, end);
        if (end == name.size())
            break;
        start = end + 1;
    }
    if (clean)
        return name;
    QStringList parts;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (!segment.isEmpty() && segment != QLatin1String("."))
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

// The library's name for an entry, in the form the directory's name is compared in.
QString libraryName(archive_entry *entry)
{
#ifdef Q_OS_WIN
    const wchar_t *wide = archive_entry_pathname_w(entry);
    QString name = wide ? QString::fromWCharArray(wide) : QString();
#else
    const char *raw = archive_entry_pathname(entry);
    QString name = raw ? QString::fromUtf8(raw) : QString();
#endif
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

// First pass: every name is looked at before anything is written. Names come from the central
// directory as stored, so that their code page is ours to judge; the library gives each entry's
// kind and sizes, and its warnings (a damaged header) fail like any other error.
Result<void> checkNames(ZipPackage &package, std::vector<PlannedEntry> *plan)
{
    ZipDirectory directory;
    const Result<void> read = directory.read(package);
    if (!read)
        return read;
    const std::vector<ZipDirectory::Entry> &stored = directory.entries();
    if (stored.empty())
        return {}; // the library's reader does not take an archive of only its end record
    const std::optional<ZipDirectory::Unsafe> unsafe = directory.firstUnsafe();
    const size_t unsafeIndex = unsafe ? unsafe->index : stored.size();
    const QString unsafeReason = unsafe ? unsafe->reason : QString();

    const Utf8Names utf8;
    const Result<ZipPackage::Reader> opened = package.openReader();
    if (!opened)
        return Failure{opened.error()};
    const ZipPackage::Reader &reader = *opened;
    const QString mismatch = QStringLiteral("zip entries do not match its central directory: %1").arg(package.path());
    archive_entry *entry = nullptr;
    WindowsNameCheck windowsNames;
    ZipEntryPaths paths;
    for (size_t index = 0; index < stored.size(); ++index) {
        const ZipDirectory::Entry &item = stored[index];
        QString name;
        if (!ZipEntryName::decode(item.storedName, item.utf8Flag, &name))
            return Failure{QStringLiteral("zip entry name cannot be decoded: %1").arg(ZipEntryName::shown(item.storedName))};
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (isUnsafeName(name))
            return Failure{QStringLiteral("unsafe zip entry: ") + name};
        if (index == unsafeIndex)
            return Failure{QStringLiteral("unsafe zip entry: %1 (%2)").arg(name, unsafeReason)};
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return Failure{mismatch};
        if (status != ARCHIVE_OK)
            return Failure{ZipPackage::errorText(reader.get(), status)};
        // Both read the same headers in the same order; a name both give as ASCII shows it.
        if (ZipEntryName::isAscii(item.storedName) && libraryName(entry) != (name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name))
            return Failure{mismatch};
        const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
        if (!windowsNames.accepts(name, isDir))
            return Failure{QStringLiteral("unsafe zip entry: ") + name};
        const QString relative = relativeTarget(name);
        const Result<void> added = paths.add(relative, isDir);
        if (!added)
            return Failure{QStringLiteral("unsafe zip entry: %1 (%2)").arg(name, added.error())};
        const qint64 size = archive_entry_size_is_set(entry) ? qMax<qint64>(archive_entry_size(entry), 0) : 0;
        plan->push_back(PlannedEntry{relative, size, isDir});
    }
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_EOF)
        return Failure{mismatch};
    return {};
}

// The total the plan may write, with the bounds that keep a bomb from filling the volume.
Result<qint64> checkBudget(const ZipPackage &package, const QString &root, const std::vector<PlannedEntry> &plan)
{
    qint64 declared = 0;
    for (const PlannedEntry &entry : plan)
        declared = saturatingAdd(declared, entry.size);
    const qint64 zipSize = qMax<qint64>(package.size(), 1);
    const qint64 ratioLimit = zipSize > std::numeric_limits<qint64>::max() / MaxExpansionRatio
        ? std::numeric_limits<qint64>::max()
        : zipSize * MaxExpansionRatio;
    if (declared > ratioLimit || declared > MaxExtractedBytes)
        return Failure{QStringLiteral("zip declares %1 bytes of content, more than allowed for a %2-byte archive")
                           .arg(declared)
                           .arg(zipSize)};
    const QStorageInfo volume(root);
    if (volume.isValid() && volume.isReady()) {
        const qint64 margin = qMin(MaxFreeSpaceMargin, volume.bytesTotal() / 50);
        if (saturatingAdd(declared, margin) > volume.bytesAvailable())
            return Failure{QStringLiteral("not enough free space in %1 to extract %2 bytes (%3 bytes free)")
                               .arg(root)
                               .arg(declared)
                               .arg(volume.bytesAvailable())};
    }
    return declared;
}

EntryTime entryTime(archive_entry *entry)
{
    EntryTime time;
    if (archive_entry_mtime_is_set(entry)) {
        time.isSet = true;
        time.seconds = archive_entry_mtime(entry);
        time.nanoseconds = archive_entry_mtime_nsec(entry);
    }
    return time;
}

bool isExecutable(archive_entry *entry)
{
    return (archive_entry_perm(entry) & 0111) != 0;
}

// A link becomes a plain file holding its target.
QByteArray linkTextOf(archive_entry *entry)
{
    if (archive_entry_filetype(entry) != AE_IFLNK)
        return QByteArray();
    const char *link = archive_entry_symlink(entry);
    return link ? QByteArray(link) : QByteArray();
}

// What the workers of one extraction share.
struct Extraction
{
    const ZipPackage *package = nullptr;
    QString root;
    const std::vector<PlannedEntry> *plan = nullptr;
    QElapsedTimer clock;
    qint64 budget = 0;                 // declared total; writing more means the sizes lied
    std::atomic<qint64> written{0};
    std::atomic<bool> stop{false};
};

const QString &timedOutText()
{
    static const QString text = QStringLiteral("zip extraction timed out");
    return text;
}

// An entry's failure names the entry; running out of time does not.
Failure failEntry(const QString &relative, const QString &reason)
{
    return Failure{reason == timedOutText() ? reason : relative + QStringLiteral(": ") + reason};
}

// Where an entry's data goes: a file of the writer, or a buffer for a writer of the pool.
using DataSink = std::function<Result<void>(const void *block, size_t size, la_int64_t offset)>;

// Copies one entry's data. Every status but OK fails: the library reports a checksum mismatch as
// a warning, and a file written up to it is damaged.
Result<void> copyData(archive *reader, const DataSink &sink, Extraction &run, qint64 declared)
{
    qint64 entryBytes = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK)
            return Failure{ZipPackage::errorText(reader, status)};
        const qint64 blockBytes = qint64(size);
        entryBytes = saturatingAdd(entryBytes, blockBytes);
        const qint64 total = run.written.fetch_add(blockBytes) + blockBytes;
        if (entryBytes > declared || total > run.budget || offset < 0 || offset > declared - blockBytes)
            return Failure{QStringLiteral("entry unpacks to more than the %1 bytes it declares").arg(declared)};
        const Result<void> taken = sink(block, size, offset);
        if (!taken)
            return taken;
        if (run.clock.elapsed() > TimeLimitMs)
            return Failure{timedOutText()};
    }
}

// The entry the reader is at, straight to the disk. Its kind must still be the one the names
// were checked with.
Result<void> writeEntry(archive *reader, archive_entry *entry, const PlannedEntry &planned, ExtractWriter &writer,
                        Extraction &run)
{
    const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
    if (isDir != planned.isDir)
        return Failure{QStringLiteral("zip changed while it was extracted: %1").arg(run.package->path())};
    if (isDir) {
        const Result<void> made = writer.createFolder(planned.relative, entryTime(entry));
        return made ? made : failEntry(planned.relative, made.error());
    }
    const QByteArray linkText = linkTextOf(entry);
    const qint64 size = linkText.isEmpty() ? planned.size : linkText.size();
    const Result<void> begun = writer.beginFile(planned.relative, isExecutable(entry), size, entryTime(entry));
    if (!begun)
        return failEntry(planned.relative, begun.error());
    Result<void> written;
    if (!linkText.isEmpty()) {
        written = writer.writeBlock(linkText.constData(), size_t(linkText.size()), 0);
    } else {
        const DataSink sink = [&writer](const void *block, size_t blockSize, la_int64_t offset) {
            return writer.writeBlock(block, blockSize, offset);
        };
        written = copyData(reader, sink, run, planned.size);
    }
    if (written)
        written = writer.endFile();
    if (!written)
        return failEntry(planned.relative, written.error());
    return {};
}

// One reader and one writer over the entries [first, last) of the plan. Entries before `first`
// are passed over through the central directory without reading their data.
Result<void> extractRange(Extraction &run, size_t first, size_t last, ExtractWriter &writer)
{
    const Utf8Names utf8;
    const std::vector<PlannedEntry> &plan = *run.plan;
    const Result<ZipPackage::Reader> opened = run.package->openReader();
    if (!opened)
        return Failure{opened.error()};
    const ZipPackage::Reader &reader = *opened;

    archive_entry *entry = nullptr;
    for (size_t index = 0; index < last; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return Failure{QStringLiteral("zip changed while it was extracted: %1").arg(run.package->path())};
        if (status != ARCHIVE_OK)
            return Failure{ZipPackage::errorText(reader.get(), status)};
        if (index < first)
            continue;
        // Another worker failed: this one only stops, with nothing to say.
        if (run.stop.load(std::memory_order_relaxed))
            return Failure{};
        if (run.clock.elapsed() > TimeLimitMs)
            return Failure{timedOutText()};
        if (!plan[index].relative.isEmpty()) {
            const Result<void> written = writeEntry(reader.get(), entry, plan[index], writer, run);
            if (!written)
                return written;
        }
    }
    return {};
}

// A worker never lets an exception out; running out of memory is one more failure.
Result<void> extractRangeSafely(Extraction &run, size_t first, size_t last, ExtractWriter &writer)
{
    Result<void> result = Failure{};
    try {
        result = extractRange(run, first, last, writer);
    } catch (const std::exception &e) {
        result = Failure{QStringLiteral("zip extraction failed: %1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        result = Failure{QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL)};
    }
    if (!result)
        run.stop.store(true, std::memory_order_relaxed);
    return result;
}

// Folder times are set once every file is in place; the first failure among the writers counts.
Result<void> finishWriters(std::vector<std::unique_ptr<ExtractWriter>> &writers)
{
    Result<void> result;
    for (const std::unique_ptr<ExtractWriter> &writer : writers) {
        const Result<void> finished = writer->finish();
        if (!finished && result)
            result = finished;
    }
    return result;
}

std::vector<std::unique_ptr<ExtractWriter>> makeWriters(const Extraction &run, size_t count)
{
    std::vector<std::unique_ptr<ExtractWriter>> writers;
    const int cachedFolders = ExtractWriter::cachedFoldersFor(int(count));
    for (size_t i = 0; i < count; ++i)
        writers.push_back(std::make_unique<ExtractWriter>(run.root, cachedFolders));
    return writers;
}

// Entries read and inflated by the reader, waiting for a writer of the pool. Their data lies one
// after the other in one buffer, so that a few hundred small files cost one hand-over.
struct WriteBatch
{
    struct Job
    {
        size_t index = 0;
        bool executable = false;
        EntryTime time;
        int offset = 0;
        int size = 0;
    };
    std::vector<Job> jobs;
    QByteArray data;
};

// The batches between the one reader and the writers, bounded in bytes so that memory stays small.
class BatchQueue
{
public:
    void push(WriteBatch batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_bytes <= MaxQueuedBytes || m_closed; });
        m_bytes += batch.data.size();
        m_batches.push_back(std::move(batch));
        m_notEmpty.notify_one();
    }
    bool pop(WriteBatch *batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty())
            return false;
        *batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_bytes -= batch->data.size();
        m_notFull.notify_one();
        return true;
    }
    // No more batches; writers finish what is queued (or drop it once the run has stopped).
    void close()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

private:
    static constexpr qint64 MaxQueuedBytes = 32 * 1024 * 1024;
    // Standard locks rather than Qt's: ThreadSanitizer sees their hand-overs.
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<WriteBatch> m_batches;
    qint64 m_bytes = 0;
    bool m_closed = false;
};

// The first failure in archive order among the writers.
struct FirstFailure
{
    std::mutex mutex;
    size_t index = std::numeric_limits<size_t>::max();
    QString message;

    void note(size_t at, const QString &text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (at < index) {
            index = at;
            message = text;
        }
    }
};

void writeBatches(BatchQueue &queue, ExtractWriter &writer, Extraction &run, FirstFailure &failure)
{
    const std::vector<PlannedEntry> &plan = *run.plan;
    WriteBatch batch;
    while (queue.pop(&batch)) {
        for (const WriteBatch::Job &job : batch.jobs) {
            if (run.stop.load(std::memory_order_relaxed))
                break;
            const PlannedEntry &planned = plan[job.index];
            Result<void> written = planned.isDir
                ? writer.createFolder(planned.relative, job.time)
                : writer.beginFile(planned.relative, job.executable, job.size, job.time);
            if (written && !planned.isDir && job.size != 0)
                written = writer.writeBlock(batch.data.constData() + job.offset, size_t(job.size), 0);
            if (written && !planned.isDir)
                written = writer.endFile();
            if (!written) {
                failure.note(job.index, planned.relative + QStringLiteral(": ") + written.error());
                run.stop.store(true, std::memory_order_relaxed);
            }
        }
    }
}

// Entries above this are written by the reader itself as they inflate, not held in memory.
constexpr qint64 MaxBatchedEntryBytes = 1024 * 1024;
constexpr int BatchBytes = 512 * 1024;
constexpr size_t BatchEntries = 128;

// Reads every entry once: small ones go to the writers in batches, large ones straight to `own`.
Result<void> readIntoBatches(Extraction &run, BatchQueue &queue, ExtractWriter &own, size_t *readAt)
{
    const std::vector<PlannedEntry> &plan = *run.plan;
    const Utf8Names utf8;
    const Result<ZipPackage::Reader> opened = run.package->openReader();
    if (!opened)
        return Failure{opened.error()};
    const ZipPackage::Reader &reader = *opened;
    WriteBatch batch;
    archive_entry *entry = nullptr;
    for (size_t index = 0; index < plan.size() && !run.stop.load(); ++index) {
        *readAt = index;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return Failure{QStringLiteral("zip changed while it was extracted: %1").arg(run.package->path())};
        if (status != ARCHIVE_OK)
            return Failure{ZipPackage::errorText(reader.get(), status)};
        if (run.clock.elapsed() > TimeLimitMs)
            return Failure{timedOutText()};
        const PlannedEntry &planned = plan[index];
        if (planned.relative.isEmpty())
            continue;
        if (!planned.isDir && planned.size > MaxBatchedEntryBytes) {
            const Result<void> written = writeEntry(reader.get(), entry, planned, own, run);
            if (!written)
                return written;
            continue;
        }
        if ((archive_entry_filetype(entry) == AE_IFDIR) != planned.isDir)
            return Failure{QStringLiteral("zip changed while it was extracted: %1").arg(run.package->path())};
        WriteBatch::Job job;
        job.index = index;
        job.executable = isExecutable(entry);
        job.time = entryTime(entry);
        job.offset = batch.data.size();
        QByteArray &data = batch.data;
        const QByteArray linkText = linkTextOf(entry);
        if (!linkText.isEmpty()) {
            data += linkText;
        } else if (!planned.isDir) {
            const int start = job.offset;
            const DataSink sink = [&data, start](const void *block, size_t size, la_int64_t offset) -> Result<void> {
                const qint64 at = start + offset;
                if (at > data.size())
                    data.append(int(at - data.size()), '\0');
                data.append(static_cast<const char *>(block), int(size));
                return {};
            };
            const Result<void> copied = copyData(reader.get(), sink, run, planned.size);
            if (!copied)
                return failEntry(planned.relative, copied.error());
        }
        job.size = data.size() - job.offset;
        batch.jobs.push_back(job);
        if (batch.jobs.size() >= BatchEntries || batch.data.size() >= BatchBytes) {
            queue.push(std::move(batch));
            batch = WriteBatch();
        }
    }
    if (!batch.jobs.empty())
        queue.push(std::move(batch));
    return {};
}

// The extraction's own threads, joined before what they share goes: the start and the end are then
// ordered by the thread's creation and its join, which every tool sees. A pool busy with other
// tasks (the update task that called the extraction among them) might never start a writer the
// reader waits for.
class OwnThreads
{
public:
    OwnThreads() = default;
    OwnThreads(const OwnThreads &) = delete;
    OwnThreads &operator=(const OwnThreads &) = delete;
    ~OwnThreads() { join(); }

    // False when the system gives no more threads; `work` is then still the caller's to do.
    bool start(const std::function<void()> &work)
    {
        try {
            m_threads.emplace_back(work);
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    }
    void join()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::vector<std::thread> m_threads;
};

// Many small entries: creating the files is the work, so one reader inflates every entry once and
// a few writers of the pool create them. (Readers of their own would each have to pass over every
// header before their share, and contend for the time-zone lock the library takes per header.)
Result<void> extractPipelined(Extraction &run, int writerCount)
{
    BatchQueue queue;
    FirstFailure failure;
    // The last writer is the reader's own, for the entries too large to hold.
    std::vector<std::unique_ptr<ExtractWriter>> writers = makeWriters(run, size_t(writerCount) + 1);
    OwnThreads threads;
    int started = 0;
    for (int i = 0; i < writerCount; ++i) {
        ExtractWriter *writer = writers[size_t(i)].get();
        started += threads.start([&queue, writer, &run, &failure]() {
            try {
                writeBatches(queue, *writer, run, failure);
            } catch (...) {
                failure.note(std::numeric_limits<size_t>::max() - 1,
                             QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL));
                run.stop.store(true);
            }
        }) ? 1 : 0;
    }
    // Without a writer the reader would wait for one forever: the entries are written in turn.
    if (started == 0) {
        const Result<void> extracted = extractRangeSafely(run, 0, run.plan->size(), *writers.back());
        return extracted ? finishWriters(writers) : extracted;
    }

    Result<void> read;
    size_t readAt = run.plan->size();
    try {
        read = readIntoBatches(run, queue, *writers.back(), &readAt);
    } catch (const std::exception &e) {
        read = Failure{QStringLiteral("zip extraction failed: %1").arg(QString::fromLocal8Bit(e.what()))};
    }
    if (!read)
        run.stop.store(true);
    queue.close();
    threads.join();

    if (!read && readAt <= failure.index)
        return read;
    if (failure.index != std::numeric_limits<size_t>::max())
        return Failure{failure.message};
    return finishWriters(writers);
}

// Large packages are written by a few threads of the extraction, each over a contiguous run of
// entries of about the same size; inflating, checking and writing then overlap instead of queueing
// behind each other. The calling thread takes the first run itself.
Result<void> extractPlanned(Extraction &run)
{
    const std::vector<PlannedEntry> &plan = *run.plan;
    qint64 total = 0;
    for (const PlannedEntry &entry : plan)
        total = saturatingAdd(total, saturatingAdd(entry.size, EntryCostBytes));
    // The names were checked to touch no path twice, so the entries may be written in any order.
    const int workers = int(qMin<qint64>(qMin(MaxWorkers, QThread::idealThreadCount()), total / BytesPerWorker));
    if (workers <= 1) {
        std::vector<std::unique_ptr<ExtractWriter>> writers = makeWriters(run, 1);
        const Result<void> extracted = extractRangeSafely(run, 0, plan.size(), *writers.front());
        return extracted ? finishWriters(writers) : extracted;
    }
    if (total / qint64(plan.size()) < SmallEntryBytes + EntryCostBytes)
        return extractPipelined(run, qBound(2, QThread::idealThreadCount() - 1, MaxWriters));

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
    std::vector<std::unique_ptr<ExtractWriter>> writers = makeWriters(run, ranges);
    std::vector<Result<void>> results(ranges, Failure{});
    OwnThreads threads;
    std::vector<size_t> leftOver;
    for (size_t range = 1; range < ranges; ++range) {
        ExtractWriter *writer = writers[range].get();
        if (!threads.start([&run, &bounds, &results, range, writer]() {
                results[range] = extractRangeSafely(run, bounds[range], bounds[range + 1], *writer);
            }))
            leftOver.push_back(range);
    }
    results[0] = extractRangeSafely(run, bounds[0], bounds[1], *writers.front());
    // The runs no thread could be had for, in turn on this one.
    for (const size_t range : leftOver)
        results[range] = extractRangeSafely(run, bounds[range], bounds[range + 1], *writers[range]);
    threads.join();

    // The first real failure in archive order is the one reported; the others only stopped early.
    for (const Result<void> &result : results) {
        if (!result && !result.error().isEmpty())
            return result;
    }
    for (const Result<void> &result : results) {
        if (!result)
            return Failure{QStringLiteral("zip extraction failed with exit code %1").arg(ARCHIVE_FATAL)};
    }
    return finishWriters(writers);
}

} // namespace

Result<void> extractZip(const QString &zipPath, const QString &destination)
{
    // A pipe or a device in its place would block the reader; only a regular file is a package.
    if (Fs::entryKindAt(zipPath) != Fs::EntryKind::Regular)
        return Failure{QStringLiteral("zip not found: %1").arg(zipPath)};
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir())
        return Failure{QStringLiteral("unable to create destination directory: %1").arg(destination)};
    ZipPackage package;
    const Result<void> opened = package.open(zipPath);
    if (!opened)
        return opened;

    Extraction run;
    run.clock.start();
    run.package = &package;
    // Links in the destination's own path are resolved once; below it the writers follow none.
    run.root = QFileInfo(destination).canonicalFilePath();

    std::vector<PlannedEntry> plan;
    const Result<void> named = checkNames(package, &plan);
    if (!named)
        return named;
    const Result<qint64> budget = checkBudget(package, run.root, plan);
    if (!budget)
        return Failure{budget.error()};
    run.budget = *budget;
    if (plan.empty())
        return {};
    run.plan = &plan;
    return extractPlanned(run);
}
