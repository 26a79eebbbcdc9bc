/*
 * Fetches a URL with a blocking GET and puts the body into memory or into a file. Both public
 * calls end in one loop, fetch, which restarts the sink, sends a request, runs a local event loop
 * until the reply ends, and then returns, follows a redirect or tries PowerShell. The body is
 * moved out in pieces as it arrives, so a large package is not held in memory on its way to disk.
 * Time-out, cancel and sink failure all stop a request by aborting the reply; the code after the
 * wait tells them apart in a fixed order: cancel, sink, time-out.
 */
#include "update/httpget.h"

#include "env/textfiles.h"
#include "update/powershellfallback.h"
#include "update/updatecertificates.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include <vector>

namespace {

constexpr int DownloadTimeoutMs = 120000;
// Counts the redirects followed by fetch itself, so a download runs at most 9 passes of its loop.
constexpr int DownloadMaxRedirects = 8;
// Cap on what a reply may hold unread. Without it Qt would buffer without limit whenever data
// arrives faster than the sink takes it.
constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;
constexpr qint64 CopyChunkBytes = 1024 * 1024;

// Where the body of the current attempt goes. Each attempt starts it afresh.
class BodySink
{
public:
    virtual ~BodySink() = default;
    // Must leave the sink empty with size() back at 0, or bytes of a redirect or failed answer
    // would stay in front of the real body.
    virtual bool restart() = 0;
    // Takes the whole piece or returns false; the callers then give up and do not offer the rest
    // again.
    virtual bool append(const char *data, qint64 size) = 0;
    virtual qint64 size() const = 0;
    virtual QString errorString() const = 0;
};

class MemorySink : public BodySink
{
public:
    bool restart() override
    {
        m_body.clear();
        return true;
    }
    bool append(const char *data, qint64 size) override
    {
        // The int cast holds because the callers pass pieces of at most CopyChunkBytes (1 MiB).
        m_body.append(data, static_cast<int>(size));
        return true;
    }
    qint64 size() const override { return m_body.size(); }
    QString errorString() const override { return QString(); }
    const QByteArray &body() const { return m_body; }

private:
    QByteArray m_body;
};

// Writes through a file it does not own: the file must be open before the first restart and must
// outlive the sink. Committing or discarding stays with downloadToFile.
class FileSink : public BodySink
{
public:
    explicit FileSink(QSaveFile *file) : m_file(file) {}
    bool restart() override
    {
        m_size = 0;
        // Position and length both go back. With the seek alone, a 200-byte body written after a
        // 500-byte error page would keep 300 old bytes at its end.
        return m_file->seek(0) && m_file->resize(0);
    }
    bool append(const char *data, qint64 size) override
    {
        const qint64 written = m_file->write(data, size);
        if (written != size)
            return false;
        m_size += size;
        return true;
    }
    qint64 size() const override { return m_size; }
    QString errorString() const override { return m_file->errorString(); }

private:
    QSaveFile *m_file;
    qint64 m_size = 0;
};

// Moves whatever the reply holds into the sink; false when the sink refused it.
bool drain(QNetworkReply *reply, BodySink *sink, std::vector<char> *buffer)
{
    // An aborted reply is closed and has nothing more to give.
    if (!reply->isOpen())
        return true;
    for (;;) {
        const qint64 count = reply->read(buffer->data(), static_cast<qint64>(buffer->size()));
        // Nothing to read is normal between two readyRead signals, so it is no sign that the body
        // is complete.
        if (count <= 0)
            return true;
        if (!sink->append(buffer->data(), count))
            return false;
    }
}

// The PowerShell try; its body replaces whatever the failed request left in the sink.
bool fallbackInto(const QUrl &url, int timeoutMs, BodySink *sink, int *status, QString *sinkError)
{
    QString temp;
    if (!powershellHttpsFallbackToTempFile(url, timeoutMs, &temp, status))
        return false;
    QFile file(temp);
    bool ok = file.open(QIODevice::ReadOnly) && sink->restart();
    std::vector<char> buffer(CopyChunkBytes);
    while (ok) {
        const qint64 count = file.read(buffer.data(), CopyChunkBytes);
        if (count <= 0) {
            // A count of 0 is the end of the file and keeps the result good; a negative count is a
            // read error.
            ok = count == 0;
            break;
        }
        if (!sink->append(buffer.data(), count)) {
            *sinkError = sink->errorString();
            ok = false;
        }
    }
    // The temporary file is removed whether the copy worked or not, and closed first because
    // Windows may refuse to delete an open file.
    file.close();
    QFile::remove(temp);
    return ok && sink->size() > 0;
}

// The GET with its redirect loop; the body goes to `sink`. `memory` is the sink when the caller
// wants the body in the result. `sinkError` is set when the sink could not take the body.
HttpGetResult fetch(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel, BodySink *sink,
                    MemorySink *memory, QString *sinkError)
{
    HttpGetResult result;
    // Each way out goes through here, so an in-memory body is in the result even when the request
    // failed, for instance an error page.
    auto finish = [&result, memory]() {
        if (memory)
            result.body = memory->body();
        return result;
    };

    if (!url.isValid()) {
        result.error = QStringLiteral("invalid URL: %1").arg(url.toString());
        return finish();
    }
    if (cancel.isCancelled()) {
        result.error = QStringLiteral("cancelled");
        return finish();
    }
    if (maxRedirects < 0) {
        result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
        return finish();
    }

    std::vector<char> buffer(CopyChunkBytes);
    QUrl current = url;
    // A maxRedirects of 0 still sends one request. A value of 2 allows passes 0, 1 and 2, and pass
    // 2 no longer follows a redirect here.
    for (int attempt = 0; attempt <= maxRedirects; ++attempt) {
        if (cancel.isCancelled()) {
            result.error = QStringLiteral("cancelled");
            return finish();
        }
        if (!sink->restart()) {
            *sinkError = sink->errorString();
            result.error = *sinkError;
            return finish();
        }

        // A fresh manager for each pass owns the reply and deletes it when the pass ends. The
        // event loop is declared later and so goes first, which cuts the connections whose lambdas
        // refer to locals of this pass.
        QNetworkAccessManager manager;
        QNetworkRequest request(current);
        // Qt follows the redirects it deems safe by itself; the others come back here.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QString caError;
        if (!applyUpdateCertificates(&request, &caError)) {
            result.error = caError;
            return finish();
        }
        QNetworkReply *reply = manager.get(request);
        reply->setReadBufferSize(ReadBufferBytes);

        QEventLoop loop;
        bool sinkFailed = false;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
            if (!sinkFailed && !drain(reply, sink, &buffer)) {
                // Raised before the abort, which can emit signals at once: no further data may
                // reach a sink that has failed.
                sinkFailed = true;
                reply->abort();
                loop.quit();
            }
        });
        waitForReply(reply, &loop, timeoutMs, cancel);

        // Checked before the reply is judged, since a reply aborted by a cancel would otherwise be
        // reported as a time-out.
        if (cancel.isCancelled()) {
            result.error = QStringLiteral("cancelled");
            return finish();
        }
        // Picks up what arrived after the last readyRead was handled. After an abort the reply is
        // closed and drain returns at once.
        if (!sinkFailed && !drain(reply, sink, &buffer))
            sinkFailed = true;
        if (sinkFailed) {
            *sinkError = sink->errorString();
            result.error = *sinkError;
            return finish();
        }

        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.finalUrl = reply->url();

        if (result.httpStatus >= 300 && result.httpStatus <= 399 && attempt < maxRedirects) {
            QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (!target.isValid())
                target = QUrl(QString::fromUtf8(reply->rawHeader("Location")).trimmed(), QUrl::TolerantMode);
            // A relative target is resolved against the address of this pass: /b/tool.zip keeps
            // the scheme and host of current.
            if (target.isValid() && target.isRelative())
                target = current.resolved(target);
            if (!target.isValid()) {
                result.error = QStringLiteral("redirect (%1) missing Location header from %2")
                                   .arg(result.httpStatus)
                                   .arg(current.toString());
                return finish();
            }
            current = target;
            continue;
        }

        // An abort by the time-out also finishes the reply; it is not an answer.
        const bool finished = reply->isFinished() && reply->error() != QNetworkReply::OperationCanceledError;
        if (finished && reply->error() == QNetworkReply::NoError) {
            // A success without a body counts as an error, as with HTTP 204.
            if (sink->size() == 0) {
                result.error = QStringLiteral("empty response body (HTTP %1) from %2")
                                   .arg(result.httpStatus >= 1 ? QString::number(result.httpStatus)
                                                               : QStringLiteral("unknown"),
                                        result.finalUrl.toString());
            } else {
                result.ok = true;
            }
            return finish();
        }

        // Reached for instance after a time-out, a network error or an error status. The retry
        // uses current, the address after the redirects, and gets the full timeoutMs again.
        if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
            int fallbackStatus = 0;
            if (fallbackInto(current, timeoutMs, sink, &fallbackStatus, sinkError)) {
                result.ok = true;
                result.httpStatus = fallbackStatus;
                result.finalUrl = current;
                result.error.clear();
                return finish();
            }
            // When the sink refused the fallback's body, its text is reported instead of the
            // network error that came first.
            if (!sinkError->isEmpty()) {
                result.error = *sinkError;
                return finish();
            }
        }

        result.error = (finished ? reply->errorString() : QStringLiteral("network request timed out"))
            + (result.httpStatus >= 1 ? QStringLiteral(" (HTTP %1)").arg(result.httpStatus) : QString())
            + QStringLiteral(" URL: ") + current.toString();
        return finish();
    }
    return finish();
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const CancelToken &cancel)
{
    // A reply that has already finished emits no further finished signal, so the loop would run
    // until the time-out.
    if (reply->isFinished())
        return;

    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, loop, [reply, loop]() {
        reply->abort();
        loop->quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, loop, &QEventLoop::quit);

    // The token is a flag that has to be asked, so a repeating timer looks at it; the lambda holds
    // its own copy.
    QTimer cancelPoll;
    cancelPoll.setInterval(100);
    QObject::connect(&cancelPoll, &QTimer::timeout, loop, [reply, loop, cancel]() {
        if (cancel.isCancelled()) {
            reply->abort();
            loop->quit();
        }
    });
    cancelPoll.start();

    // One timer covers the whole wait, and arriving data does not extend it. A negative value
    // becomes 0, which fires as soon as the loop runs.
    timeout.start(qMax(0, timeoutMs));
    loop->exec();
    cancelPoll.stop();
    timeout.stop();
}

HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel)
{
    MemorySink sink;
    QString sinkError;
    return fetch(url, timeoutMs, maxRedirects, cancel, &sink, &sink, &sinkError);
}

bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const CancelToken &cancel)
{
    if (cancel.isCancelled()) {
        setError(error, QStringLiteral("cancelled"));
        return false;
    }

    // The target is opened first so that a package is never fetched only to be thrown away.
    QString folderError;
    if (!ensureParentDirectory(filePath, &folderError)) {
        setError(error, folderError);
        return false;
    }
    // Writes go to a temporary file that replaces filePath only on commit, so a failed download
    // leaves an existing file as it was.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }

    FileSink sink(&file);
    QString sinkError;
    const HttpGetResult result = fetch(url, DownloadTimeoutMs, DownloadMaxRedirects, cancel, &sink, nullptr,
                                       &sinkError);
    if (!result.ok) {
        file.cancelWriting();
        setError(error, result.error);
        return false;
    }
    // A cancel raised during the PowerShell try, or after the last check in fetch, still discards
    // the finished body.
    if (cancel.isCancelled()) {
        file.cancelWriting();
        setError(error, QStringLiteral("cancelled"));
        return false;
    }
    // Write errors held back by buffering can surface here, so a good fetch alone is not yet
    // success.
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}
