#pragma once

#include <QFile>
#include <QString>
#include <QUrl>

#include "base/result.h"
#include "update/net/directhttpget.h"

#include <vector>

// A package download kept beside its target between tries: `<target>.partial` holds the bytes so
// far and `<target>.partial.json` what they belong to (the URL, the expected SHA-256 and the
// server's validators). A later try for the same URL and hash continues it with a Range request;
// only a 206 whose Content-Range starts where the file ends, with unchanged validators, is
// appended, any other answer starts from zero. Without an expected hash nothing is kept, since
// a continued file could not be checked. The body is never written past a limit (bytes, and the
// volume's free space less a margin), and bytes whose write failed are never kept.
class PartialDownload
{
public:
    enum class Take { Append, FromZero, Ignore, Mismatch };

    PartialDownload(const QString &targetPath, const QUrl &url, const QString &expectedSha256);
    ~PartialDownload();

    // Opens the partial file, continuing a matching one.
    Result<void> open();
    // The most the file may hold, and what it leaves free on its volume.
    void setLimits(qint64 maxBytes, qint64 freeSpaceMarginBytes);
    qint64 resumeOffset() const { return m_resumeOffset; }
    bool resumed() const { return m_take == Take::Append; }
    Take take() const { return m_take; }
    qint64 size() const { return m_size; }
    qint64 expectedTotal() const { return m_total; }

    // Range and If-Range for a continued download.
    QList<QPair<QByteArray, QByteArray>> requestHeaders() const;
    // An answer's headers arrived: decides where its body goes. False when the file refused it.
    bool begin(const DirectHttpGet::Answer &answer);
    // Drops what is there and starts the body of another source from zero.
    bool restartFromZero();
    bool append(const char *data, qint64 size);
    // Writes out what append() holds back; the file on disk is then complete so far.
    bool flush();
    QString errorString() const { return m_error; }
    // A write failed or the limit was reached: what is there must not be kept.
    bool failed() const { return m_failed; }
    bool limitReached() const { return m_limitReached; }

    // Moves the complete file over the target.
    Result<void> finish();
    // Leaves the bytes so far for the next try (or removes them when they could not be checked).
    void keepForLater();
    // Removes the partial file and its description.
    void discard();

    QString partialPath() const { return m_partialPath; }
    QString metaPath() const { return m_metaPath; }

private:
    bool resumable() const { return !m_sha256.isEmpty(); }
    bool writeMeta(const QString &etag, const QString &lastModified, qint64 total);
    bool truncate();
    bool fail(const QString &error);
    // Sets the allowance for the body; false (with the error) when `announcedTotal` exceeds it.
    bool allowFor(qint64 announcedTotal);
    // What the volume leaves for the whole file; false when its free space is unknown.
    bool freeSpaceAllowance(qint64 *room, qint64 *available) const;
    bool limitError(qint64 total, bool announced);

    QString m_target;
    QString m_partialPath;
    QString m_metaPath;
    QString m_url;
    QString m_sha256;
    QFile m_file;
    QString m_etag;
    QString m_lastModified;
    qint64 m_total = -1;
    qint64 m_resumeOffset = 0;
    qint64 m_size = 0;
    Take m_take = Take::Ignore;
    QString m_error;
    qint64 m_maxBytes = -1;
    qint64 m_margin = 0;
    qint64 m_allowance = -1; // -1: not yet set
    bool m_failed = false;
    bool m_limitReached = false;
    // Writes of a TLS socket come in pieces of a few KiB; they go out in blocks of this.
    std::vector<char> m_buffer;
    qint64 m_buffered = 0;
};
