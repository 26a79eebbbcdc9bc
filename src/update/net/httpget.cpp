#include "update/net/httpget.h"

#include "env/launcherlog.h"
#include "update/net/directhttpget.h"
#include "update/net/downloadprogressscope.h"
#include "update/trust/filehash.h"
#include "update/net/partialdownload.h"
#include "update/net/powershellfallback.h"
#include "update/net/updatecertificates.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace {

constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;
constexpr qint64 CopyChunkBytes = 1024 * 1024;
// A server that sends without end is cut off here.
constexpr qint64 MaxMemoryBodyBytes = kMaxMemoryBodyBytes;

// Where a body goes: begin() when an answer's headers are there, restart() when the whole body
// comes from the fallback instead.
class BodySink
{
public:
    virtual ~BodySink() = default;
    virtual bool begin() = 0;
    virtual bool restart() = 0;
    virtual bool append(const char *data, qint64 size) = 0;
    virtual qint64 size() const = 0;
    virtual QString errorString() const = 0;
};

class MemorySink : public BodySink
{
public:
    bool begin() override { return restart(); }
    bool restart() override
    {
        m_body.clear();
        m_tooLarge = false;
        return true;
    }
    bool append(const char *data, qint64 size) override
    {
        if (size > MaxMemoryBodyBytes - m_body.size()) {
            m_tooLarge = true;
            return false;
        }
        m_body.append(data, static_cast<int>(size));
        return true;
    }
    qint64 size() const override { return m_body.size(); }
    QString errorString() const override
    {
        return m_tooLarge ? QStringLiteral("response body larger than %1 bytes").arg(MaxMemoryBodyBytes) : QString();
    }
    const QByteArray &body() const { return m_body; }

private:
    QByteArray m_body;
    bool m_tooLarge = false;
};

// A download's partial file as the sink of the fallback, which always brings the whole body.
class PartialSink : public BodySink
{
public:
    explicit PartialSink(PartialDownload *partial) : m_partial(partial) {}
    bool begin() override { return restart(); }
    bool restart() override { return m_partial->restartFromZero(); }
    bool append(const char *data, qint64 size) override { return m_partial->append(data, size); }
    qint64 size() const override { return m_partial->size(); }
    QString errorString() const override { return m_partial->errorString(); }

private:
    PartialDownload *m_partial;
};

// Moves whatever the reply holds into the sink; false when the sink refused it.
bool drain(QNetworkReply *reply, BodySink *sink, std::vector<char> *buffer)
{
    // An aborted reply is closed and has nothing more to give.
    if (!reply->isOpen())
        return true;
    for (;;) {
        const qint64 count = reply->read(buffer->data(), static_cast<qint64>(buffer->size()));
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
            ok = count == 0;
            break;
        }
        if (!sink->append(buffer.data(), count)) {
            *sinkError = sink->errorString();
            ok = false;
        }
    }
    file.close();
    QFile::remove(temp);
    return ok && sink->size() > 0;
}

// The GET with its redirect loop; the body goes to `sink`. `memory` is the sink when the caller
// wants the body in the result. `sinkError` is set when the sink could not take the body.
// Only the web's own schemes may be redirected to; file: or data: would hand over local files or
// made-up bodies as if the server had sent them.
bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// A 3xx that Qt handed back instead of following, as opposed to one whose redirect Qt followed
// and then failed on (a certificate of the new host, a refused connection).
bool isRedirectToFollow(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

// The reply's error with what the TLS layer said about the host, if anything.
QString replyErrorText(const QNetworkReply *reply, const QStringList &tlsErrors, const QString &tlsHost)
{
    // Qt 6 appends the first TLS error to a failed handshake's text, Qt 5 does not; with all of them
    // listed below, both say the same.
    const bool listed = reply->error() == QNetworkReply::SslHandshakeFailedError && !tlsErrors.isEmpty();
    QString text = listed ? QStringLiteral("SSL handshake failed") : reply->errorString();
    if (!tlsErrors.isEmpty())
        text += QStringLiteral(" (host %1: %2)").arg(tlsHost, tlsErrors.join(QStringLiteral("; ")));
    return text;
}

// Moves `current` to a redirect's target: relative targets resolve against it, and only http and
// https are followed. False, with the error, when the target is missing or refused.
bool followRedirect(int status, QUrl target, QUrl *current, QString *error)
{
    if (target.isValid() && target.isRelative())
        target = current->resolved(target);
    if (!target.isValid()) {
        *error = QStringLiteral("redirect (%1) missing Location header from %2").arg(status).arg(current->toString());
        return false;
    }
    if (!isWebScheme(target)) {
        *error = QStringLiteral("redirect (%1) from %2 to a scheme other than http or https: %3")
                     .arg(status)
                     .arg(current->toString(), target.toString());
        return false;
    }
    if (isHttps(*current) && !isHttps(target))
        LauncherLog::append(QStringLiteral("warning: redirect from https to http: %1 -> %2")
                                .arg(current->toString(), target.toString()));
    *current = target;
    return true;
}

HttpGetResult fetch(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel, BodySink *sink,
                    MemorySink *memory, QString *sinkError)
{
    HttpGetResult result;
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
    for (int attempt = 0;; ++attempt) {
        if (cancel.isCancelled()) {
            result.error = QStringLiteral("cancelled");
            return finish();
        }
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

        QStringList tlsErrors;
        QString tlsHost;
        QObject::connect(reply, &QNetworkReply::sslErrors, [reply, &tlsErrors, &tlsHost](const QList<QSslError> &errors) {
            tlsHost = reply->url().host();
            for (const QSslError &sslError : errors)
                tlsErrors << sslError.errorString();
        });

        QEventLoop loop;
        bool begun = false;
        bool sinkFailed = false;
        const auto take = [&]() {
            if (!begun) {
                begun = true;
                sinkFailed = !sink->begin();
            }
            return !sinkFailed && drain(reply, sink, &buffer);
        };
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
            if (!sinkFailed && !take()) {
                sinkFailed = true;
                reply->abort();
                loop.quit();
            }
        });
        waitForReply(reply, &loop, timeoutMs, cancel);

        if (cancel.isCancelled()) {
            result.error = QStringLiteral("cancelled");
            return finish();
        }
        if (!sinkFailed && !take())
            sinkFailed = true;
        if (sinkFailed) {
            *sinkError = sink->errorString();
            result.error = *sinkError;
            return finish();
        }

        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.finalUrl = reply->url();

        if (result.httpStatus >= 300 && result.httpStatus <= 399 && isRedirectToFollow(reply)) {
            QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (!target.isValid())
                target = QUrl(QString::fromUtf8(reply->rawHeader("Location")).trimmed(), QUrl::TolerantMode);
            // At the limit a redirect is still no answer, whatever page it carries.
            if (attempt >= maxRedirects && target.isValid()) {
                result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
                return finish();
            }
            if (!followRedirect(result.httpStatus, target, &current, &result.error))
                return finish();
            continue;
        }

        // An abort by the time-out also finishes the reply; it is not an answer.
        const bool finished = reply->isFinished() && reply->error() != QNetworkReply::OperationCanceledError;
        if (finished && reply->error() == QNetworkReply::NoError) {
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

        if (isHttps(current)) {
            int fallbackStatus = 0;
            if (fallbackInto(current, timeoutMs, sink, &fallbackStatus, sinkError)) {
                result.ok = true;
                result.httpStatus = fallbackStatus;
                result.finalUrl = current;
                result.error.clear();
                return finish();
            }
            if (!sinkError->isEmpty()) {
                result.error = *sinkError;
                return finish();
            }
        }

        result.error = (finished ? replyErrorText(reply, tlsErrors, tlsHost) : QStringLiteral("network request timed out"))
            + (result.httpStatus >= 1 ? QStringLiteral(" (HTTP %1)").arg(result.httpStatus) : QString())
            + QStringLiteral(" URL: ") + current.toString();
        return finish();
    }
}

// The package download: the same redirects, fallback and texts as fetch(), over DirectHttpGet into
// the partial file, with the idle limit counted from the last byte that arrived.
HttpGetResult fetchDownload(const QUrl &url, const DownloadOptions &options, const CancelToken &cancel,
                            PartialDownload *partial, DownloadResult::Failure *failure)
{
    HttpGetResult result;
    *failure = DownloadResult::Failure::Network;
    if (!url.isValid()) {
        result.error = QStringLiteral("invalid URL: %1").arg(url.toString());
        return result;
    }
    if (options.maxRedirects < 0) {
        result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
        return result;
    }
    QUrl current = url;
    for (int attempt = 0;; ++attempt) {
        if (cancel.isCancelled()) {
            *failure = DownloadResult::Failure::Cancelled;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        if (!isWebScheme(current)) {
            result.error = QStringLiteral("Protocol \"%1\" is unknown URL: %2").arg(current.scheme(), current.toString());
            return result;
        }
        DirectHttpGet get;
        get.setLowSpeedLimit(options.lowSpeedBytesPerSecond, options.lowSpeedSeconds);
        bool sinkFailed = false;
        get.onAnswer = [&](const DirectHttpGet::Answer &answer) {
            // A redirect's page is nobody's file: it is neither written nor counted.
            if (answer.status >= 300 && answer.status <= 399)
                return true;
            sinkFailed = !partial->begin(answer);
            DownloadProgressScope::report(partial->size(), partial->expectedTotal(), true);
            return !sinkFailed && partial->take() != PartialDownload::Take::Mismatch;
        };
        get.onBody = [&](const char *data, qint64 size) {
            if (get.answer().status >= 300 && get.answer().status <= 399)
                return true;
            sinkFailed = !partial->append(data, size);
            DownloadProgressScope::report(partial->size(), partial->expectedTotal());
            return !sinkFailed;
        };
        const DirectHttpGet::End end = get.run(current, partial->requestHeaders(), options.idleTimeoutMs, cancel);
        if (end == DirectHttpGet::End::Cancelled || cancel.isCancelled()) {
            *failure = DownloadResult::Failure::Cancelled;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        result.httpStatus = get.answer().status;
        result.finalUrl = current;
        if (partial->take() == PartialDownload::Take::Mismatch) {
            result.error = QStringLiteral("range answer does not continue the partial download from %1")
                               .arg(current.toString());
            return result;
        }
        if (sinkFailed) {
            *failure = partial->limitReached() ? DownloadResult::Failure::Limit : DownloadResult::Failure::Write;
            result.error = partial->errorString();
            return result;
        }

        if (result.httpStatus >= 300 && result.httpStatus <= 399) {
            const QUrl target(QString::fromUtf8(get.answer().header("location")).trimmed(), QUrl::TolerantMode);
            // At the limit a redirect is still no file, whatever page it carries.
            if (attempt >= options.maxRedirects && target.isValid()) {
                result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
                return result;
            }
            if (!followRedirect(result.httpStatus, target, &current, &result.error))
                return result;
            continue;
        }

        QString failureText;
        if (end == DirectHttpGet::End::Done && result.httpStatus < 400) {
            if (partial->size() > 0) {
                result.ok = true;
                *failure = DownloadResult::Failure::None;
                return result;
            }
            result.error = QStringLiteral("empty response body (HTTP %1) from %2")
                               .arg(result.httpStatus >= 1 ? QString::number(result.httpStatus) : QStringLiteral("unknown"),
                                    current.toString());
            return result;
        }
        if (end == DirectHttpGet::End::Done) {
            failureText = QStringLiteral("Error transferring %1 - server replied: %2")
                              .arg(current.toString(), QString::fromLatin1(get.answer().reason));
        } else if (end == DirectHttpGet::End::TimedOut) {
            failureText = QStringLiteral("network request timed out");
        } else if (end == DirectHttpGet::End::TooSlow) {
            failureText = QStringLiteral("transfer slower than %1 bytes/s over the last %2 s")
                              .arg(options.lowSpeedBytesPerSecond)
                              .arg(options.lowSpeedSeconds);
        } else {
            failureText = get.errorString();
        }

        if (isHttps(current)) {
            PartialSink sink(partial);
            QString sinkError;
            int fallbackStatus = 0;
            if (fallbackInto(current, options.idleTimeoutMs, &sink, &fallbackStatus, &sinkError)) {
                result.ok = true;
                *failure = DownloadResult::Failure::None;
                result.httpStatus = fallbackStatus;
                result.error.clear();
                return result;
            }
            if (!sinkError.isEmpty()) {
                *failure = partial->limitReached() ? DownloadResult::Failure::Limit : DownloadResult::Failure::Write;
                result.error = sinkError;
                return result;
            }
        }
        result.error = failureText
            + (result.httpStatus >= 1 ? QStringLiteral(" (HTTP %1)").arg(result.httpStatus) : QString())
            + QStringLiteral(" URL: ") + current.toString();
        return result;
    }
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const CancelToken &cancel)
{
    if (reply->isFinished())
        return;

    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, loop, [reply, loop]() {
        reply->abort();
        loop->quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, loop, &QEventLoop::quit);

    QTimer cancelPoll;
    cancelPoll.setInterval(100);
    QObject::connect(&cancelPoll, &QTimer::timeout, loop, [reply, loop, cancel]() {
        if (cancel.isCancelled()) {
            reply->abort();
            loop->quit();
        }
    });
    cancelPoll.start();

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

bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const CancelToken &cancel,
                    const QString &expectedSha256)
{
    const DownloadResult result = downloadFile(url, filePath, DownloadOptions::current(), cancel, expectedSha256);
    if (!result.ok)
        setError(error, result.error);
    return result.ok;
}

DownloadResult downloadFile(const QUrl &url, const QString &filePath, const DownloadOptions &options,
                            const CancelToken &cancel, const QString &expectedSha256)
{
    DownloadResult outcome;
    outcome.finalUrl = url;
    const auto failWith = [&outcome](DownloadResult::Failure failure, const QString &error) {
        outcome.ok = false;
        outcome.failure = failure;
        outcome.error = error;
        return outcome;
    };
    if (cancel.isCancelled())
        return failWith(DownloadResult::Failure::Cancelled, QStringLiteral("cancelled"));

    // The file is opened first so that a package is never fetched only to be thrown away.
    PartialDownload partial(filePath, url, expectedSha256);
    partial.setLimits(options.maxBytes, options.freeSpaceMarginBytes);
    QString openError;
    if (!partial.open(&openError))
        return failWith(DownloadResult::Failure::Write, openError);
    const bool checked = !expectedSha256.trimmed().isEmpty();

    // One more try from zero when the server would not continue the partial file, or when the
    // continued file is not the one the manifest signed.
    for (int fromZeroTries = 1;; --fromZeroTries) {
        const bool resuming = partial.resumeOffset() > 0;
        DownloadProgressScope::started(partial.resumeOffset());
        DownloadResult::Failure failure = DownloadResult::Failure::None;
        const HttpGetResult result = fetchDownload(url, options, cancel, &partial, &failure);
        outcome.httpStatus = result.httpStatus;
        if (result.finalUrl.isValid())
            outcome.finalUrl = result.finalUrl;
        if (cancel.isCancelled()) {
            partial.keepForLater();
            return failWith(DownloadResult::Failure::Cancelled, QStringLiteral("cancelled"));
        }
        if (failure == DownloadResult::Failure::Limit || failure == DownloadResult::Failure::Write) {
            // Nothing of a failed write or a body past the limit is kept, nor its description.
            partial.discard();
            return failWith(failure, result.error);
        }
        const bool wrongAnswer = resuming
            && (partial.take() == PartialDownload::Take::Mismatch || result.httpStatus == 416
                || (result.ok && partial.take() == PartialDownload::Take::Ignore));
        if (wrongAnswer && fromZeroTries > 0) {
            if (!partial.restartFromZero()) {
                partial.discard();
                return failWith(DownloadResult::Failure::Write, partial.errorString());
            }
            continue;
        }
        if (!result.ok || wrongAnswer) {
            partial.keepForLater();
            return failWith(DownloadResult::Failure::Network,
                            result.ok ? QStringLiteral("the server did not send %1").arg(url.toString()) : result.error);
        }
        DownloadProgressScope::report(partial.size(), partial.expectedTotal(), true);
        if (checked) {
            if (!partial.flush()) {
                partial.discard();
                return failWith(DownloadResult::Failure::Write, partial.errorString());
            }
            const Result<QString> hashed = sha256OfFile(partial.partialPath());
            if (!hashed) {
                partial.discard();
                return failWith(DownloadResult::Failure::Write, hashed.error());
            }
            const QString &actual = *hashed;
            if (actual.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) != 0) {
                // A continued file may have been glued to other bytes: once more from zero.
                if (partial.resumed() && fromZeroTries > 0) {
                    if (!partial.restartFromZero()) {
                        partial.discard();
                        return failWith(DownloadResult::Failure::Write, partial.errorString());
                    }
                    continue;
                }
                partial.discard();
                return failWith(DownloadResult::Failure::Hash,
                                QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)")
                                    .arg(filePath, expectedSha256.trimmed(), actual));
            }
        }
        QString finishError;
        if (!partial.finish(&finishError)) {
            partial.discard();
            return failWith(DownloadResult::Failure::Write, finishError);
        }
        outcome.ok = true;
        outcome.failure = DownloadResult::Failure::None;
        outcome.error.clear();
        outcome.bytes = partial.size();
        return outcome;
    }
}
