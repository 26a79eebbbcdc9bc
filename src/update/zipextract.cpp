#include "update/zipextract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QSet>
#include <QTextCodec>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 TimeLimitMs = 120000;
constexpr int MaxWorkers = 4;
constexpr qint64 BytesPerWorker = 16 * 1024 * 1024; // below this one thread is quicker than starting more
constexpr qint64 EntryCostBytes = 64 * 1024;        // creating a file costs about as much as writing this much

struct ReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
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

ReaderPtr openReader(const QString &zipPath, QString *error)
{
    ReaderPtr reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    const QByteArray path = QFile::encodeName(zipPath);
    const int status = archive_read_open_filename(reader.get(), path.constData(), 64 * 1024);
    if (status != ARCHIVE_OK) {
        fail(error, archiveError(reader.get(), status));
        return nullptr;
    }
    return reader;
}

// Names flagged as UTF-8 come through as such; older Windows tools wrote the ANSI code page.
QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_pathname(entry);
    if (!raw)
        return QString();
    const QByteArray bytes(raw);
    QTextCodec::ConverterState state;
    const QString asUtf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0)
        return asUtf8;
    if (QTextCodec *gbk = QTextCodec::codecForName("GBK"))
        return gbk->toUnicode(bytes);
    return QString::fromLatin1(bytes);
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

// First pass: every name is looked at before anything is written.
bool checkNames(const QString &zipPath, std::vector<PlannedEntry> *plan, QString *error)
{
    ReaderPtr reader = openReader(zipPath, error);
    if (!reader)
        return false;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return fail(error, archiveError(reader.get(), status));
        QString name = entryName(entry);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (isUnsafeName(name))
            return fail(error, QStringLiteral("unsafe zip entry: ") + name);
        plan->push_back(PlannedEntry{relativeTarget(name), archive_entry_size(entry),
                                     archive_entry_filetype(entry) == AE_IFDIR});
    }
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
EntryPtr outputEntry(archive_entry *source, const QByteArray &path, bool *isDir, QByteArray *linkText)
{
    EntryPtr out(archive_entry_new());
    archive_entry_copy_pathname(out.get(), path.constData());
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

bool copyData(archive *reader, archive *writer, const QElapsedTimer &clock, QString *error)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return fail(error, archiveError(reader, status));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return fail(error, archiveError(writer, ARCHIVE_FATAL));
        if (clock.elapsed() > TimeLimitMs)
            return fail(error, QStringLiteral("zip extraction timed out"));
    }
}

// One reader and one writer over the entries [first, last) of the plan. Entries before `first`
// are passed over through the central directory without reading their data.
bool extractRange(const QString &zipPath, const QString &root, const std::vector<PlannedEntry> &plan, size_t first,
                  size_t last, const QElapsedTimer &clock, const std::atomic<bool> &stop, QString *error)
{
    ReaderPtr reader = openReader(zipPath, error);
    if (!reader)
        return false;
    WriterPtr writer = openWriter();

    archive_entry *entry = nullptr;
    for (size_t index = 0; index < last; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return fail(error, QStringLiteral("zip changed while it was extracted: %1").arg(zipPath));
        if (status < ARCHIVE_WARN)
            return fail(error, archiveError(reader.get(), status));
        if (index < first)
            continue;
        if (stop.load(std::memory_order_relaxed))
            return false;
        if (clock.elapsed() > TimeLimitMs)
            return fail(error, QStringLiteral("zip extraction timed out"));
        const QString &relative = plan[index].relative;
        if (relative.isEmpty())
            continue;

        bool isDir = false;
        QByteArray linkText;
        EntryPtr out = outputEntry(entry, QFile::encodeName(root + QLatin1Char('/') + relative), &isDir, &linkText);
        // libarchive's texts do not always say which entry they are about.
        auto writeFailed = [&]() {
            return fail(error, relative + QStringLiteral(": ") + archiveError(writer.get(), ARCHIVE_FATAL));
        };
        if (archive_write_header(writer.get(), out.get()) < ARCHIVE_WARN)
            return writeFailed();
        if (!isDir) {
            if (!linkText.isEmpty()) {
                if (archive_write_data(writer.get(), linkText.constData(), linkText.size()) < 0)
                    return writeFailed();
            } else {
                QString copyError;
                if (!copyData(reader.get(), writer.get(), clock, &copyError)) {
                    const bool timedOut = copyError == QLatin1String("zip extraction timed out");
                    return fail(error, timedOut ? copyError : relative + QStringLiteral(": ") + copyError);
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return writeFailed();
    }
    const int closed = archive_write_close(writer.get());
    if (closed < ARCHIVE_WARN)
        return fail(error, archiveError(writer.get(), closed));
    return true;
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

// Large packages are written by a few threads, each over a contiguous run of entries of about
// the same size; inflating, checking and writing then overlap instead of queueing behind each other.
bool extractPlanned(const QString &zipPath, const QString &root, const std::vector<PlannedEntry> &plan,
                    const QElapsedTimer &clock, QString *error)
{
    qint64 total = 0;
    for (const PlannedEntry &entry : plan)
        total += qMax<qint64>(entry.size, 0) + EntryCostBytes;
    int workers = int(qMin<qint64>(qMin(MaxWorkers, QThread::idealThreadCount()), total / BytesPerWorker));
    if (workers > 1 && !isOrderFree(plan))
        workers = 1;
    std::atomic<bool> stop{false};
    if (workers <= 1)
        return extractRange(zipPath, root, plan, 0, plan.size(), clock, stop, error);

    std::vector<size_t> bounds{0};
    qint64 running = 0;
    for (size_t index = 0; index < plan.size(); ++index) {
        running += qMax<qint64>(plan[index].size, 0) + EntryCostBytes;
        if (running * workers >= total * qint64(bounds.size()) && int(bounds.size()) < workers)
            bounds.push_back(index + 1);
    }
    bounds.push_back(plan.size());

    const size_t ranges = bounds.size() - 1;
    std::vector<QString> errors(ranges);
    std::vector<char> results(ranges, 0);
    std::vector<std::thread> threads;
    for (size_t range = 0; range < ranges; ++range) {
        threads.emplace_back([&, range]() {
            results[range] = extractRange(zipPath, root, plan, bounds[range], bounds[range + 1], clock, stop,
                                          &errors[range]);
            if (!results[range])
                stop.store(true, std::memory_order_relaxed);
        });
    }
    for (std::thread &thread : threads)
        thread.join();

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
    if (!QFileInfo::exists(zipPath))
        return fail(error, QStringLiteral("zip not found: %1").arg(zipPath));
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir())
        return fail(error, QStringLiteral("unable to create destination directory: %1").arg(destination));

    QElapsedTimer clock;
    clock.start();

    // Links in the destination's own path are resolved once so that the link check below only
    // ever sees what the archive would create.
    const QString root = QFileInfo(destination).canonicalFilePath();

    std::vector<PlannedEntry> plan;
    if (!checkNames(zipPath, &plan, error))
        return false;
    return extractPlanned(zipPath, root, plan, clock, error);
}
