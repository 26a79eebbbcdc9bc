/*
 * Opens a zip once and serves it in two ways: libarchive readers that walk the archive, and exact
 * byte ranges from readAt. open() has to succeed first, because it records the path and size the
 * others work from. Off Windows, openReader gives libarchive callbacks over the shared descriptor,
 * and each reader keeps its own position and block size, so readers don't disturb one another. On
 * Windows libarchive opens the path itself.
 */
#include "update/package/zippackage.h"

#include "fs/regularfile.h"

#include <archive.h>

#include <utility>

#ifndef Q_OS_WIN
#include <cerrno>
#include <unistd.h>
#include <vector>
#endif

#ifdef Q_OS_WIN

struct ZipPackage::Reader::Source
{
};

#else

namespace {

// A header after a seek needs a few hundred bytes; inflating wants large blocks.
constexpr size_t kFirstRead = 4 * 1024;
// Reads double from 4 KiB, so the seventh in a row without a seek or skip reaches this limit.
constexpr size_t kMaxRead = 256 * 1024;

} // namespace

struct ZipPackage::Reader::Source
{
    // Borrowed from the package's file and not closed here, so the package must outlive its
    // readers.
    int fd = -1;
    qint64 size = 0;
    qint64 position = 0;
    size_t nextRead = kFirstRead;
    // Holds the largest read there can be; libarchive is given a pointer into it, and the next
    // read overwrites the block.
    std::vector<char> buffer = std::vector<char>(kMaxRead);

    static la_ssize_t read(archive *a, void *data, const void **block)
    {
        auto *source = static_cast<Source *>(data);
        const size_t wanted = source->nextRead;
        for (;;) {
            // pread leaves the descriptor's own offset alone, which is what lets several readers
            // share it.
            const ssize_t count = ::pread(source->fd, source->buffer.data(), wanted, off_t(source->position));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                archive_set_error(a, errno, "Read error in the zip");
                return -1;
            }
            source->position += count;
            source->nextRead = qMin(wanted * 2, kMaxRead);
            *block = source->buffer.data();
            // Zero tells libarchive that the file has ended.
            return count;
        }
    }

    static la_int64_t seek(archive *, void *data, la_int64_t offset, int whence)
    {
        auto *source = static_cast<Source *>(data);
        // SEEK_END counts from the size recorded at opening: with 1000 bytes, an offset of -22
        // gives 978.
        const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->size;
        qint64 target = 0;
        if (__builtin_add_overflow(base, qint64(offset), &target) || target < 0)
            return ARCHIVE_FATAL;
        source->position = target;
        source->nextRead = kFirstRead;
        return target;
    }

    // Never past the end: what is missing there is read, and found missing.
    static la_int64_t skip(archive *, void *data, la_int64_t request)
    {
        auto *source = static_cast<Source *>(data);
        // A seek may have gone past the end, which would make the difference negative. At 900 of
        // 1000 bytes, a request for 300 skips 100.
        const qint64 left = qMax<qint64>(0, source->size - source->position);
        const qint64 skipped = request <= 0 ? 0 : qMin<qint64>(qint64(request), left);
        source->position += skipped;
        source->nextRead = kFirstRead;
        return skipped;
    }
};

#endif

ZipPackage::Reader::Reader() = default;

ZipPackage::Reader::Reader(Reader &&other) noexcept
{
    *this = std::move(other);
}

ZipPackage::Reader &ZipPackage::Reader::operator=(Reader &&other) noexcept
{
    std::swap(m_archive, other.m_archive);
    // The source stays at its heap address, so the pointer libarchive holds survives the move.
    // What this reader held before goes to `other`, whose destructor frees it.
    std::swap(m_source, other.m_source);
    return *this;
}

ZipPackage::Reader::~Reader()
{
    // The library reads from the source until it is freed.
    if (m_archive)
        archive_read_free(m_archive);
    m_source.reset();
}

ZipPackage::~ZipPackage() = default;

Result<void> ZipPackage::open(const QString &path)
{
    m_path = path;
    const Result<void> opened = Fs::openRegularFile(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                                    QStringLiteral("zip not found: %1").arg(path));
    if (!opened)
        return opened;
    m_size = m_file.size();
    return {};
}

Result<ZipPackage::Reader> ZipPackage::openReader() const
{
    Reader reader;
    reader.m_archive = archive_read_new();
    archive *a = reader.m_archive;
    // Only the reader of the central directory: the entries are the ones the caller checked.
    archive_read_support_format_zip_seekable(a);
    // Any bytes convert from CP437, so a name without the UTF-8 flag never warns.
    archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
#ifdef Q_OS_WIN
    // The wide forms: the ANSI code page cannot name every path.
    const int status = archive_read_open_filename_w(a, reinterpret_cast<const wchar_t *>(m_path.utf16()), 64 * 1024);
#else
    reader.m_source = std::make_unique<Reader::Source>();
    reader.m_source->fd = m_file.handle();
    reader.m_source->size = m_size;
    archive_read_set_callback_data(a, reader.m_source.get());
    archive_read_set_read_callback(a, &Reader::Source::read);
    archive_read_set_seek_callback(a, &Reader::Source::seek);
    archive_read_set_skip_callback(a, &Reader::Source::skip);
    // Opening already calls the callbacks, so they and their data are set before it.
    const int status = m_file.isOpen() ? archive_read_open1(a) : ARCHIVE_FATAL;
#endif
    // Warnings count as failures too; the local reader frees the archive on return.
    if (status != ARCHIVE_OK)
        return Failure{errorText(a, status)};
    return reader;
}

Result<QByteArray> ZipPackage::readAt(qint64 offset, qint64 size)
{
    // Subtracting after the offset check avoids an overflowing sum: of 1000 bytes, 20 at offset
    // 990 fail because only 10 are left.
    if (offset < 0 || size < 0 || offset > m_size || size > m_size - offset)
        return Failure{QStringLiteral("zip is truncated: %1").arg(m_path)};
    QByteArray bytes(int(size), Qt::Uninitialized);
#ifdef Q_OS_WIN
    if (!m_file.seek(offset) || m_file.read(bytes.data(), size) != size)
        return Failure{QStringLiteral("cannot read %1: %2").arg(m_path, m_file.errorString())};
#else
    qint64 done = 0;
    while (done < size) {
        // pread may return less than asked, so each round continues behind the bytes already read.
        const ssize_t count = ::pread(m_file.handle(), bytes.data() + done, size_t(size - done), off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Failure{QStringLiteral("cannot read %1: %2")
                               .arg(m_path, count < 0 ? qt_error_string(errno) : QStringLiteral("it got shorter"))};
        done += count;
    }
#endif
    return bytes;
}

QString ZipPackage::errorText(archive *a, int status)
{
    const char *text = archive_error_string(a);
    if (text && *text)
        return QString::fromLocal8Bit(text).trimmed();
    return QStringLiteral("zip extraction failed with exit code %1").arg(status);
}
