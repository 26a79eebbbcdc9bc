#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

#include <memory>

struct archive;

// A zip package opened once for every reader of one extraction, and only when what was opened is
// a regular file. On POSIX the readers share its descriptor, so that all of them read the same
// file whatever happens to its name meanwhile, with pread() in blocks that start small after each
// seek, where a header is mostly all that is wanted, and grow while the reading goes on. On Windows
// each reader opens the path; the file held open keeps the name from being moved or deleted.
class ZipPackage
{
public:
    // One reader: libarchive's zip format from the central directory (the caller names the entries
    // from its own reading of it; the library's names without the UTF-8 flag are read as CP437,
    // which any bytes pass).
    class Reader
    {
    public:
        Reader();
        Reader(Reader &&other) noexcept;
        Reader &operator=(Reader &&other) noexcept;
        ~Reader();
        archive *get() const { return m_archive; }

    private:
        friend class ZipPackage;
        struct Source;
        std::unique_ptr<Source> m_source;
        archive *m_archive = nullptr;
    };

    ZipPackage() = default;
    ~ZipPackage();
    ZipPackage(const ZipPackage &) = delete;
    ZipPackage &operator=(const ZipPackage &) = delete;

    // A failure with the reason when `path` is no regular file that can be read.
    Result<void> open(const QString &path);
    const QString &path() const { return m_path; }
    qint64 size() const { return m_size; }
    Result<Reader> openReader() const;
    // Exactly `size` bytes at `offset` of what was opened, or the reason why not.
    Result<QByteArray> readAt(qint64 offset, qint64 size);

    // libarchive's own text, else the status it returned.
    static QString errorText(archive *a, int status);

private:
    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
};
