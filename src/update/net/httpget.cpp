#include "update/net/httpget.h"

#include "env/launcherlog.h"
#include "update/net/directhttpget.h"
#include "update/net/downloadprogressscope.h"
#include "update/trust/filehash.h"
#include "update/net/partialdownload.h"
#include "update/net/powershellfallback.h"
#include "update/net/updatecertificates.h"

#include <QElapsedTimer>
#include <QFile>

#include <vector>

namespace {

constexpr qint64 CopyChunkBytes = 1024 * 1024;
// A server that sends without end is cut off here.
constexpr qint64 MaxMemoryBodyBytes = kMaxMemoryBodyBytes;
// The redirects a request follows by itself before it counts as too many, as Qt's network access
// did for every update request (its default limit).
constexpr int kMaxFollowedByItself = 50;

// Where a body goes: begin() when an answer's headers are there, restart() when the whole body
// comes from the fallback instead.
class BodySink
{
public:
    virtual ~BodySink() = default;
    virtual QList<QPair<QByteArray, QByteArray>> requestHeaders() const { return {}; }
    // A new request is sent; a result holds only what the last one brought.
    virtual void startRequest() {}
    // Whether the page of a redirect that is followed by hand is part of the result.
    virtual bool keepsRedirectPages() const = 0;
    virtual bool begin(const DirectHttpGet::Answer &answer) = 0;
    virtual bool restart() = 0;
    virtual bool append(const char *data, qint64 size) = 0;
    virtual qint64 size() const = 0;
    virtual QString errorString() const = 0;
    // The answer could not continue what the sink holds (a range that does not fit).
    virtual bool mismatch() const { return false; }
};

class MemorySink : public BodySink
{
public:
    bool keepsRedirectPages() const override { return true; }
    void startRequest() override { restart(); }
    bool begin(const DirectHttpGet::Answer &) override { return restart(); }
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

// A download's partial file, which continues where the server allows, reporting progress as the
// body comes; a redirect's page is nobody's file: it is neither written nor counted.
class PartialSink : public BodySink
{
public:
    explicit PartialSink(PartialDownload *partial) : m_partial(partial) {}
    QList<QPair<QByteArray, QByteArray>> requestHeaders() const override { return m_partial->requestHeaders(); }
    bool keepsRedirectPages() const override { return false; }
    bool begin(const DirectHttpGet::Answer &answer) override
    {
        const bool ok = m_partial->begin(answer);
        DownloadProgressScope::report(m_partial->size(), m_partial->expectedTotal(), true);
        return ok && !mismatch();
    }
    // Only the fallback starts a body over; its copy of a finished temporary file is no progress
    // of the download (the caller reports the end once).
    bool restart() override
    {
        m_reporting = false;
        return m_partial->restartFromZero();
    }
    bool append(const char *data, qint64 size) override
    {
        const bool ok = m_partial->append(data, size);
        if (m_reporting)
            DownloadProgressScope::report(m_partial->size(), m_partial->expectedTotal());
        return ok;
    }
    qint64 size() const override { return m_partial->size(); }
    QString errorString() const override { return m_partial->errorString(); }
    bool mismatch() const override { return m_partial->take() == PartialDownload::Take::Mismatch; }

private:
    PartialDownload *m_partial;
    bool m_reporting = true;
};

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

bool isRedirect(int status)
{
    return status >= 300 && status <= 399;
}

// A redirect's target from `answering`, the URL that sent it (after the redirects the request
// followed by itself from `current`): relative targets resolve against it, and only http and https
// are followed; a failure, named by `current`, when the target is missing or refused.
Result<QUrl> redirectTarget(int status, QUrl target, const QUrl &current, const QUrl &answering)
{
    if (target.isValid() && target.isRelative())
        target = answering.resolved(target);
    if (!target.isValid())
        return Failure{QStringLiteral("redirect (%1) missing Location header from %2").arg(status).arg(current.toString())};
    if (!isWebScheme(target)) {
        return Failure{QStringLiteral("redirect (%1) from %2 to a scheme other than http or https: %3")
                           .arg(status)
                           .arg(current.toString(), target.toString())};
    }
    if (isHttps(answering) && !isHttps(target))
        LauncherLog::append(QStringLiteral("warning: redirect from https to http: %1 -> %2")
                                .arg(answering.toString(), target.toString()));
    return target;
}

// What becomes of a redirect answer before it is counted: the safe ones of the usual codes are
// followed by the request itself, as Qt's network access does (https never leads to http there).
struct RedirectAnswer
{
    enum class Kind { ByItself, ByHand, Insecure, TooMany };
    Kind kind = Kind::ByHand;
    QUrl target; // resolved; for ByItself and Insecure
    // One of the codes the request would follow by itself: its page is never the result.
    bool usualCode = false;
};

RedirectAnswer classifyRedirect(const DirectHttpGet::Answer &answer, const QUrl &hop, int followedByItself)
{
    RedirectAnswer result;
    switch (answer.status) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        break;
    default:
        return result;
    }
    result.usualCode = true;
    QUrl target = QUrl::fromEncoded(answer.header("location"));
    if (!target.isValid())
        return result;
    if (followedByItself >= kMaxFollowedByItself) {
        result.kind = RedirectAnswer::Kind::TooMany;
        return result;
    }
    if (target.isRelative())
        target = hop.resolved(target);
    const QString scheme = target.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return result;
    result.target = target;
    result.kind = isHttps(hop) && scheme == QLatin1String("http") ? RedirectAnswer::Kind::Insecure
                                                                    : RedirectAnswer::Kind::ByItself;
    return result;
}

// How long a request may take: a get has one limit for all of its answers, a download fails only
// when no byte arrives for the limit, or when it is too slow.
struct Limits
{
    int timeoutMs = 0;
    bool idle = false;
    qint64 lowSpeedBytesPerSecond = 0;
    int lowSpeedSeconds = 0;
};

// How a fetch ended, for a download to tell its failures apart.
enum class FetchEnd { Answered, Cancelled, SinkFailed, Other };

// The GET with its redirect loop over DirectHttpGet; the body goes to `sink`. Redirects that the
// request follows by itself are not counted against `maxRedirects`; the others are, one each.
HttpGetResult fetch(const QUrl &url, const Limits &limits, int maxRedirects, const CancelToken &cancel,
                    BodySink *sink, FetchEnd *how)
{
    HttpGetResult result;
    *how = FetchEnd::Other;
    if (!url.isValid()) {
        result.error = QStringLiteral("invalid URL: %1").arg(url.toString());
        return result;
    }
    if (cancel.isCancelled()) {
        *how = FetchEnd::Cancelled;
        result.error = QStringLiteral("cancelled");
        return result;
    }
    if (maxRedirects < 0) {
        result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
        return result;
    }

    QUrl current = url;
    for (int attempt = 0;; ++attempt) {
        if (cancel.isCancelled()) {
            *how = FetchEnd::Cancelled;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        // A trust list that cannot be read fails every request as it is, with nothing to fall back on.
        const Result<QSslConfiguration> trust = updateSslConfiguration();
        if (!trust) {
            result.error = trust.error();
            return result;
        }
        QElapsedTimer clock;
        clock.start();
        QUrl hop = current;
        int followedByItself = 0;
        int status = 0;
        RedirectAnswer redirect;
        DirectHttpGet::End end = DirectHttpGet::End::Failed;
        QString failure;
        QByteArray location;
        bool sinkFailed = false;
        for (;;) {
            if (!isWebScheme(hop)) {
                failure = QStringLiteral("Protocol \"%1\" is unknown").arg(hop.scheme());
                break;
            }
            DirectHttpGet get;
            get.setSslConfiguration(*trust);
            int idleMs = limits.timeoutMs;
            if (limits.idle) {
                get.setLowSpeedLimit(limits.lowSpeedBytesPerSecond, limits.lowSpeedSeconds);
            } else {
                idleMs = int(qMax<qint64>(0, limits.timeoutMs - clock.elapsed()));
                get.setTimeLimit(idleMs);
            }
            bool ignoreBody = false;
            redirect = RedirectAnswer();
            sink->startRequest();
            get.onAnswer = [&](const DirectHttpGet::Answer &answer) {
                if (isRedirect(answer.status)) {
                    redirect = classifyRedirect(answer, hop, followedByItself);
                    if (redirect.kind == RedirectAnswer::Kind::ByItself)
                        return false; // its page is nobody's: on to the target
                    if (!sink->keepsRedirectPages()) {
                        ignoreBody = true;
                        return true;
                    }
                    ignoreBody = redirect.usualCode;
                }
                sinkFailed = !sink->begin(answer);
                return !sinkFailed;
            };
            get.onBody = [&](const char *data, qint64 size) {
                if (ignoreBody)
                    return true;
                sinkFailed = !sink->append(data, size);
                return !sinkFailed;
            };
            end = get.run(hop, sink->requestHeaders(), idleMs, cancel);
            if (get.answered()) {
                status = get.answer().status;
                location = get.answer().header("location");
            }
            if (end == DirectHttpGet::End::Stopped && redirect.kind == RedirectAnswer::Kind::ByItself
                && !sinkFailed) {
                hop = redirect.target;
                ++followedByItself;
                if (!cancel.isCancelled())
                    continue;
            }
            if (end == DirectHttpGet::End::Done && get.answer().status >= 400) {
                const DirectHttpGet::Answer &answer = get.answer();
                if (answer.status == 401)
                    failure = QStringLiteral("Host requires authentication");
                else if (answer.status == 407)
                    failure = QStringLiteral("Proxy requires authentication");
                else
                    failure = QStringLiteral("Error transferring %1 - server replied: %2")
                                  .arg(hop.toString(), QString::fromLatin1(answer.reason));
            } else if (end == DirectHttpGet::End::TimedOut) {
                failure = QStringLiteral("network request timed out");
            } else if (end == DirectHttpGet::End::TooSlow) {
                failure = QStringLiteral("transfer slower than %1 bytes/s over the last %2 s")
                              .arg(limits.lowSpeedBytesPerSecond)
                              .arg(limits.lowSpeedSeconds);
            } else if (end == DirectHttpGet::End::Failed) {
                failure = get.errorString();
            } else if (redirect.kind == RedirectAnswer::Kind::TooMany) {
                failure = QStringLiteral("Too many redirects");
            }
            break;
        }

        if (end == DirectHttpGet::End::Cancelled || cancel.isCancelled()) {
            *how = FetchEnd::Cancelled;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        result.httpStatus = status;
        result.finalUrl = redirect.kind == RedirectAnswer::Kind::Insecure ? redirect.target : hop;
        if (sink->mismatch()) {
            result.error = QStringLiteral("range answer does not continue the partial download from %1")
                               .arg(current.toString());
            return result;
        }
        if (sinkFailed) {
            *how = FetchEnd::SinkFailed;
            result.error = sink->errorString();
            return result;
        }

        if (isRedirect(status) && failure.isEmpty() && end == DirectHttpGet::End::Done) {
            const QUrl target = redirect.kind == RedirectAnswer::Kind::Insecure
                ? redirect.target
                : QUrl(QString::fromUtf8(location).trimmed(), QUrl::TolerantMode);
            // At the limit a redirect is still no answer, whatever page it carries.
            if (attempt >= maxRedirects && target.isValid()) {
                result.error = QStringLiteral("too many redirects while requesting %1").arg(url.toString());
                return result;
            }
            const Result<QUrl> next = redirectTarget(status, target, current, hop);
            if (!next) {
                result.error = next.error();
                return result;
            }
            current = *next;
            continue;
        }

        if (failure.isEmpty() && end == DirectHttpGet::End::Done) {
            if (sink->size() == 0) {
                result.error = QStringLiteral("empty response body (HTTP %1) from %2")
                                   .arg(status >= 1 ? QString::number(status) : QStringLiteral("unknown"),
                                        result.finalUrl.toString());
                return result;
            }
            *how = FetchEnd::Answered;
            result.ok = true;
            return result;
        }

        if (isHttps(current)) {
            QString sinkError;
            int fallbackStatus = 0;
            if (fallbackInto(current, limits.timeoutMs, sink, &fallbackStatus, &sinkError)) {
                *how = FetchEnd::Answered;
                result.ok = true;
                result.httpStatus = fallbackStatus;
                result.finalUrl = current;
                result.error.clear();
                return result;
            }
            if (!sinkError.isEmpty()) {
                *how = FetchEnd::SinkFailed;
                result.error = sinkError;
                return result;
            }
        }

        result.error = failure + (status >= 1 ? QStringLiteral(" (HTTP %1)").arg(status) : QString())
            + QStringLiteral(" URL: ") + current.toString();
        return result;
    }
}

// The package download: fetch() into the partial file, with the idle limit counted from the last
// byte that arrived.
HttpGetResult fetchDownload(const QUrl &url, const DownloadOptions &options, const CancelToken &cancel,
                            PartialDownload *partial, DownloadResult::Failure *failure)
{
    Limits limits;
    limits.timeoutMs = options.idleTimeoutMs;
    limits.idle = true;
    limits.lowSpeedBytesPerSecond = options.lowSpeedBytesPerSecond;
    limits.lowSpeedSeconds = options.lowSpeedSeconds;
    PartialSink sink(partial);
    FetchEnd how = FetchEnd::Other;
    const HttpGetResult result = fetch(url, limits, options.maxRedirects, cancel, &sink, &how);
    switch (how) {
    case FetchEnd::Answered:
        *failure = DownloadResult::Failure::None;
        break;
    case FetchEnd::Cancelled:
        *failure = DownloadResult::Failure::Cancelled;
        break;
    case FetchEnd::SinkFailed:
        *failure = partial->limitReached() ? DownloadResult::Failure::Limit : DownloadResult::Failure::Write;
        break;
    case FetchEnd::Other:
        *failure = DownloadResult::Failure::Network;
        break;
    }
    return result;
}

} // namespace

HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel)
{
    Limits limits;
    limits.timeoutMs = timeoutMs;
    MemorySink sink;
    FetchEnd how = FetchEnd::Other;
    HttpGetResult result = fetch(url, limits, maxRedirects, cancel, &sink, &how);
    result.body = sink.body();
    return result;
}

Result<void> downloadToFile(const QUrl &url, const QString &filePath, const CancelToken &cancel,
                            const QString &expectedSha256)
{
    const DownloadResult result = downloadFile(url, filePath, DownloadOptions::current(), cancel, expectedSha256);
    if (!result.ok)
        return Failure{result.error};
    return {};
}

DownloadResult downloadFile(const QUrl &url, const QString &filePath, const DownloadOptions &options,
                            const CancelToken &cancel, const QString &expectedSha256)
{
    DownloadResult outcome;
    outcome.finalUrl = url;
    const auto fail = [&outcome](DownloadResult::Failure failure, const QString &error) {
        outcome.ok = false;
        outcome.failure = failure;
        outcome.error = error;
        return outcome;
    };
    if (cancel.isCancelled())
        return fail(DownloadResult::Failure::Cancelled, QStringLiteral("cancelled"));

    // The file is opened first so that a package is never fetched only to be thrown away.
    PartialDownload partial(filePath, url, expectedSha256);
    partial.setLimits(options.maxBytes, options.freeSpaceMarginBytes);
    const Result<void> opened = partial.open();
    if (!opened)
        return fail(DownloadResult::Failure::Write, opened.error());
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
            return fail(DownloadResult::Failure::Cancelled, QStringLiteral("cancelled"));
        }
        if (failure == DownloadResult::Failure::Limit || failure == DownloadResult::Failure::Write) {
            // Nothing of a failed write or a body past the limit is kept, nor its description.
            partial.discard();
            return fail(failure, result.error);
        }
        const bool wrongAnswer = resuming
            && (partial.take() == PartialDownload::Take::Mismatch || result.httpStatus == 416
                || (result.ok && partial.take() == PartialDownload::Take::Ignore));
        if (wrongAnswer && fromZeroTries > 0) {
            if (!partial.restartFromZero()) {
                partial.discard();
                return fail(DownloadResult::Failure::Write, partial.errorString());
            }
            continue;
        }
        if (!result.ok || wrongAnswer) {
            partial.keepForLater();
            return fail(DownloadResult::Failure::Network,
                            result.ok ? QStringLiteral("the server did not send %1").arg(url.toString()) : result.error);
        }
        DownloadProgressScope::report(partial.size(), partial.expectedTotal(), true);
        if (checked) {
            if (!partial.flush()) {
                partial.discard();
                return fail(DownloadResult::Failure::Write, partial.errorString());
            }
            const Result<QString> hashed = sha256OfFile(partial.partialPath());
            if (!hashed) {
                partial.discard();
                return fail(DownloadResult::Failure::Write, hashed.error());
            }
            const QString &actual = *hashed;
            if (actual.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) != 0) {
                // A continued file may have been glued to other bytes: once more from zero.
                if (partial.resumed() && fromZeroTries > 0) {
                    if (!partial.restartFromZero()) {
                        partial.discard();
                        return fail(DownloadResult::Failure::Write, partial.errorString());
                    }
                    continue;
                }
                partial.discard();
                return fail(DownloadResult::Failure::Hash,
                                QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)")
                                    .arg(filePath, expectedSha256.trimmed(), actual));
            }
        }
        const Result<void> finished = partial.finish();
        if (!finished) {
            partial.discard();
            return fail(DownloadResult::Failure::Write, finished.error());
        }
        outcome.ok = true;
        outcome.failure = DownloadResult::Failure::None;
        outcome.error.clear();
        outcome.bytes = partial.size();
        return outcome;
    }
}
