#pragma once

#include <QFile>
#include <QString>
#include <QUrl>

#include "update/directhttpget.h"

// A package download kept beside its target between tries: `<target>.partial` holds the bytes so
// far and `<target>.partial.json` what they belong to (the URL, the expected SHA-256 and the
// server's validators). A later try for the same URL and hash continues it with a Range request;
// only a 206 whose Content-Range starts where the file ends, with unchanged validators, is
// appended, any other answer starts from zero. Without an expected hash nothing is kept, since
// a continued file could not be checked.
class PartialDownload
{
public:
    enum class Take { Append, FromZero, Ignore, Mismatch };

    PartialDownload(const QString &targetPath, const QUrl &url, const QString &expectedSha256);
    ~PartialDownload();

    // Opens the partial file, continuing a matching one.
    bool open(QString *error);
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
    QString errorString() const { return m_error; }

    // Moves the complete file over the target.
    bool finish(QString *error);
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
};
