#include "update/zipextract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

namespace {

constexpr qint64 TimeLimitMs = 120000;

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
    const int status = archive_read_open_filename(reader.get(), path.constData(), 1024 * 1024);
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
        plan->push_back(PlannedEntry{relativeTarget(name)});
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

bool extractPlanned(const QString &zipPath, const QString &root, const std::vector<PlannedEntry> &plan,
                    const QElapsedTimer &clock, QString *error)
{
    ReaderPtr reader = openReader(zipPath, error);
    if (!reader)
        return false;
    WriterPtr writer = openWriter();

    archive_entry *entry = nullptr;
    for (size_t index = 0;; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return fail(error, archiveError(reader.get(), status));
        if (index >= plan.size())
            return fail(error, QStringLiteral("zip changed while it was extracted: %1").arg(zipPath));
        if (clock.elapsed() > TimeLimitMs)
            return fail(error, QStringLiteral("zip extraction timed out"));
        const QString &relative = plan[index].relative;
        if (relative.isEmpty())
            continue;

        bool isDir = false;
        QByteArray linkText;
        EntryPtr out = outputEntry(entry, QFile::encodeName(root + QLatin1Char('/') + relative), &isDir, &linkText);
        if (archive_write_header(writer.get(), out.get()) < ARCHIVE_WARN)
            return fail(error, archiveError(writer.get(), ARCHIVE_FATAL));
        if (!isDir) {
            if (!linkText.isEmpty()) {
                if (archive_write_data(writer.get(), linkText.constData(), linkText.size()) < 0)
                    return fail(error, archiveError(writer.get(), ARCHIVE_FATAL));
            } else if (!copyData(reader.get(), writer.get(), clock, error)) {
                return false;
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(error, archiveError(writer.get(), ARCHIVE_FATAL));
    }
    const int closed = archive_write_close(writer.get());
    if (closed < ARCHIVE_WARN)
        return fail(error, archiveError(writer.get(), closed));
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
