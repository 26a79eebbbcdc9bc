/*
 * Fetches one URL with a GET over a socket of its own and hands the answer to the caller's
 * callbacks while it arrives. run() picks a proxy route, opens a plain or TLS socket, sends the
 * head built by requestHead() and then blocks in a local event loop. Bytes go from the socket
 * through consume() into ResponseParser, which fills the answer, calls onAnswer once the final
 * head is in and then onBody for each piece of body. Socket signals and the timers for silence,
 * low speed, cancelling and total time report through one stop() function, where the first reason
 * given becomes the result. The wiring has to be complete before the connection starts, because
 * run() learns of its end only through these handlers.
 */
#include "update/net/directhttpget.h"

#include "update/net/updatecertificates.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <limits>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Bounds how long a cancel can go unnoticed while no bytes arrive; consume() also asks before each
// read.
constexpr int kCancelPollMs = 50;
constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kSocketBufferBytes = 1024 * 1024;
// Limits what m_line may gather while its terminator is still missing: the response head, and a
// single chunk or trailer line.
constexpr int kMaxHeadBytes = 64 * 1024;
constexpr int kSpeedSampleMs = 1000;

// The socket's buffers take a fresh block of up to a megabyte for each read of a fast transfer.
// glibc serves blocks that size by mmap and trims the heap after each free, so every byte of a
// package was faulted in afresh (about half the CPU of a 1 GiB download); blocks up to a few MiB
// stay in the heap instead, and at most 8 MiB of free heap is kept.
void keepSocketBuffersInHeap()
{
#if defined(__GLIBC__)
    // The static makes the tuning happen once, even with several threads calling; mallopt()
    // settings hold for the whole process, not just for this transfer.
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
        return true;
    }();
    Q_UNUSED(tuned)
#endif
}

// Bytes received against time, one sample a second: whether the last window fell below a rate.
class SpeedWindow
{
public:
    SpeedWindow(qint64 bytesPerSecond, int seconds) : m_rate(bytesPerSecond), m_windowMs(qint64(seconds) * 1000)
    {
        // The zero sample stands for the start of the transfer, so the first verdict can fall only
        // after a whole window has passed.
        m_samples.push_back({0, 0});
    }

    // True when the transfer ran for the whole window and got less than the rate over it.
    bool tooSlow(qint64 nowMs, qint64 bytes)
    {
        m_samples.push_back({nowMs, bytes});
        // Keep the newest sample that is at least one window old at the front.
        while (m_samples.size() > 1 && m_samples[1].atMs <= nowMs - m_windowMs)
            m_samples.pop_front();
        // With a 30 s window and a sample each second, the front is still 0 ms at 29,000 ms and no
        // verdict is given. At 31,000 ms the sample at 1,000 ms has moved to the front and the
        // span is exactly 30,000 ms.
        const Sample &oldest = m_samples.front();
        if (nowMs - oldest.atMs < m_windowMs)
            return false;
        // Multiplied out to avoid rounding by division. At a rate of 1,000 bytes/s over 30,000 ms,
        // 29,000 bytes give 29,000,000 < 30,000,000 and count as too slow; exactly 30,000 bytes do
        // not.
        return (bytes - oldest.bytes) * 1000 < m_rate * (nowMs - oldest.atMs);
    }

private:
    struct Sample
    {
        qint64 atMs;
        // Running total since the start, not the bytes of this one second; tooSlow() takes the
        // difference of two samples.
        qint64 bytes;
    };
    qint64 m_rate;
    qint64 m_windowMs;
    std::deque<Sample> m_samples;
};

// The answer as it arrives: status line and headers, then the body by its framing (length,
// chunks, or up to the close).
class ResponseParser
{
public:
    // More asks for further bytes, Stopped means a callback returned false, and Invalid comes with
    // a text in error().
    enum class Feed { More, Complete, Stopped, Invalid };

    // The three pointers are borrowed and must outlive the parser; run() passes itself and two of
    // its own members.
    ResponseParser(DirectHttpGet *get, DirectHttpGet::Answer *answer, bool *answered)
        : m_get(get), m_answer(answer), m_answered(answered)
    {
    }

    // The input may be cut at any byte. Unfinished heads and lines wait in m_line and the position
    // in the framing stays in m_state, so the next call goes on where this one ended. A break
    // below leaves the switch only, and the loop goes on with the rest of the data.
    Feed feed(const char *data, qint64 size)
    {
        qint64 at = 0;
        while (at < size) {
            switch (m_state) {
            case State::Head: {
                const qint64 take = qMin<qint64>(size - at, kMaxHeadBytes);
                m_line.append(data + at, int(take));
                // The search covers the gathered bytes, so a blank line split over two reads is
                // found. Example: 10 bytes were held, 100 are added and end is 50. The head with
                // its blank line takes 54 bytes, 56 are surplus, and at advances by 44.
                const int end = m_line.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_line.size() > kMaxHeadBytes)
                        return invalid(QStringLiteral("response headers larger than 64 KiB"));
                    at += take;
                    break;
                }
                // Bytes after the head belong to the body.
                at += take - (m_line.size() - (end + 4));
                const QByteArray head = m_line.left(end);
                m_line.clear();
                const Feed parsed = parseHead(head);
                // More is also the result for an interim head: the state is still Head, and the
                // loop parses the next head from the same data.
                if (parsed != Feed::More)
                    return parsed;
                break;
            }
            case State::Length: {
                // A negative m_remaining means that the length is unknown and whatever arrives is
                // body until the server closes.
                const qint64 take = m_remaining < 0 ? size - at : qMin(size - at, m_remaining);
                if (!body(data + at, take))
                    return Feed::Stopped;
                at += take;
                if (m_remaining >= 0) {
                    m_remaining -= take;
                    if (m_remaining == 0)
                        m_state = State::Complete;
                }
                break;
            }
            // These three states read one line at a time through the same code and differ only in
            // what the finished line means.
            case State::ChunkSize:
            case State::ChunkEnd:
            case State::Trailer: {
                const char *newline = static_cast<const char *>(memchr(data + at, '\n', size_t(size - at)));
                const qint64 take = newline ? (newline - (data + at)) + 1 : size - at;
                m_line.append(data + at, int(take));
                at += take;
                if (m_line.size() > kMaxHeadBytes)
                    return invalid(QStringLiteral("chunk line too long"));
                if (!newline)
                    break;
                // Trimming takes off the line break, so a bare CR LF becomes an empty line.
                const QByteArray line = m_line.trimmed();
                m_line.clear();
                if (m_state == State::ChunkEnd) {
                    // This was the line break after a chunk's data; the next line is a size again.
                    m_state = State::ChunkSize;
                } else if (m_state == State::Trailer) {
                    // Trailer fields are read and dropped; the empty line after them ends the
                    // answer.
                    if (line.isEmpty())
                        m_state = State::Complete;
                } else {
                    bool ok = false;
                    // An extension after a semicolon is cut off and the rest is read as
                    // hexadecimal: "1a;name=x" gives 26. A number too large for 64 bits clears ok
                    // and is refused below.
                    const qint64 chunk = line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';'))
                                             .trimmed()
                                             .toLongLong(&ok, 16);
                    if (!ok || chunk < 0)
                        return invalid(QStringLiteral("invalid chunk size"));
                    m_remaining = chunk;
                    // Size zero marks the last chunk, so ChunkData is entered only with at least
                    // one byte to read.
                    m_state = chunk == 0 ? State::Trailer : State::ChunkData;
                }
                break;
            }
            case State::ChunkData: {
                const qint64 take = qMin(size - at, m_remaining);
                if (!body(data + at, take))
                    return Feed::Stopped;
                at += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    m_state = State::ChunkEnd;
                break;
            }
            case State::Complete:
                return Feed::Complete; // anything after the answer is ignored
            }
        }
        // The last byte of the answer may also be the last of the data, in which case the loop
        // ends before it reaches the Complete case.
        return m_state == State::Complete ? Feed::Complete : Feed::More;
    }

    // The server closed: complete only when the body runs up to the close.
    bool completeAtClose() const
    {
        // A close inside the head, inside chunked framing or before the announced length is
        // reached means that the answer was cut short.
        return m_state == State::Complete || (m_state == State::Length && m_remaining < 0);
    }
    QString error() const { return m_error; }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, Complete };

    Feed invalid(const QString &text)
    {
        m_error = text;
        return Feed::Invalid;
    }

    // Without an onBody callback the body is read and discarded; an empty piece is not passed on.
    bool body(const char *data, qint64 size) { return size == 0 || !m_get->onBody || m_get->onBody(data, size); }

    Feed parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray statusLine = lines.value(0).trimmed();
        if (!statusLine.startsWith("HTTP/1."))
            return invalid(QStringLiteral("not an HTTP answer"));
        const int firstSpace = statusLine.indexOf(' ');
        const int secondSpace = statusLine.indexOf(' ', firstSpace + 1);
        bool ok = false;
        // For "HTTP/1.1 200 OK" the spaces are at 8 and 12, so three characters from 9 give 200.
        // Without a reason phrase there is no second space, and -1 takes the rest of the line.
        const int status = statusLine.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1).toInt(&ok);
        if (firstSpace < 0 || !ok)
            return invalid(QStringLiteral("invalid HTTP status line"));
        // An interim answer (100 Continue and the like): the real one follows.
        if (status >= 100 && status < 200) {
            // An interim head reaches neither m_answer nor onAnswer, so the caller sees only the
            // final status.
            m_state = State::Head;
            return Feed::More;
        }
        DirectHttpGet::Answer answer;
        answer.status = status;
        answer.reason = secondSpace < 0 ? QByteArray() : statusLine.mid(secondSpace + 1);
        for (int index = 1; index < lines.size(); ++index) {
            const QByteArray line = lines.at(index).trimmed();
            const int colon = line.indexOf(':');
            // Names are stored in lower case because Answer::header() compares exactly. Only the
            // first colon splits, so a value may hold more of them; a line without a name is
            // skipped.
            if (colon > 0)
                answer.headers << qMakePair(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        *m_answer = answer;
        *m_answered = true;
        // The answer is stored before the callback runs, so it stays available when the callback
        // stops the transfer here.
        if (m_get->onAnswer && !m_get->onAnswer(answer))
            return Feed::Stopped;

        // Nothing here decodes a body, so an encoding other than identity is refused before any
        // body byte reaches onBody.
        const QByteArray encoding = answer.header("content-encoding").toLower();
        if (!encoding.isEmpty() && encoding != "identity")
            return invalid(QStringLiteral("content encoding %1 is not supported").arg(QString::fromLatin1(encoding)));
        // These statuses carry no body whatever their headers announce; waiting for one would last
        // until the close or a timeout.
        if (status == 204 || status == 304) {
            // Chunked framing is asked for before the length, since HTTP lets it override a
            // Content-Length sent with it.
            m_state = State::Complete;
        } else if (answer.header("transfer-encoding").toLower().contains("chunked")) {
            m_state = State::ChunkSize;
        } else {
            m_state = State::Length;
            // A missing or unusable length yields -1, which makes the body run up to the close.
            m_remaining = answer.contentLength();
            if (m_remaining == 0)
                m_state = State::Complete;
        }
        return m_state == State::Complete ? Feed::Complete : Feed::More;
    }

    DirectHttpGet *m_get;
    DirectHttpGet::Answer *m_answer;
    bool *m_answered;
    State m_state = State::Head;
    // The unfinished head or line between calls; empty while body bytes are being read.
    QByteArray m_line;
    // Bytes still due of the body or of the current chunk, or -1 when the body ends with the
    // connection.
    qint64 m_remaining = -1;
    QString m_error;
};

QByteArray requestHead(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &extraHeaders,
                       const DirectHttpGet::Route &route)
{
    const bool forward = route.kind == DirectHttpGet::Route::Kind::Forward;
    // A proxy that fetches for us is asked for the whole URL; its user and password are its own.
    QByteArray target = forward ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 address without brackets; they are needed to tell its colons from the one
    // before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The port is named only when it is not the scheme's default: https on 8443 sends host:8443,
    // https on 443 just the host.
    if (url.port() != -1 && url.port() != (tls ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    // Identity is asked for because the parser decodes no compression, and close because the
    // socket serves a single request.
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\nUser-Agent: Vantrelr\r\n";
    // Only a forwarding proxy reads this header from the request; on the other routes the socket
    // gets the proxy with its credentials through setProxy().
    if (forward && !route.proxy.user().isEmpty()) {
        const QByteArray credentials = (route.proxy.user() + QLatin1Char(':') + route.proxy.password()).toUtf8();
        head += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    // Names and values go out unchanged, so they must not contain line breaks.
    for (const auto &header : extraHeaders)
        head += header.first + ": " + header.second + "\r\n";
    return head + "\r\n";
}

// A failed socket in the words of Qt's network access, which every update request used before.
QString socketErrorText(const QAbstractSocket &socket, const QString &hostName)
{
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Host %1 not found").arg(hostName);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError: // closed without a word before the answer was whole
        return QStringLiteral("Connection closed");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Socket operation timed out");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy requires authentication");
    default:
        return socket.errorString();
    }
}

} // namespace

QByteArray DirectHttpGet::Answer::header(const QByteArray &lowerName) const
{
    // The first header of that name wins, and lowerName must already be in lower case. A missing
    // header and one with an empty value look the same to the caller.
    for (const auto &header : headers) {
        if (header.first == lowerName)
            return header.second;
    }
    return QByteArray();
}

qint64 DirectHttpGet::Answer::contentLength() const
{
    bool ok = false;
    const qint64 length = header("content-length").toLongLong(&ok);
    // -1 stands for a missing, unreadable or negative length, so that 0 keeps its own meaning of
    // an empty body.
    return ok && length >= 0 ? length : -1;
}

DirectHttpGet::Route DirectHttpGet::routeFor(const QUrl &url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The list is in order of preference, and the first entry that suits the scheme is taken. A
    // direct connection is listed as a NoProxy entry, which Qt counts as transparent.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        // Plain http may go through a proxy that fetches for us; encrypted traffic only tunnels.
        if (!tls && proxy.isCachingProxy()
            && (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy))
            return {Route::Kind::Forward, proxy};
        if (proxy.isTransparentProxy())
            return {Route::Kind::Through, proxy};
    }
    // Reached, for instance, when an https URL is offered only a proxy that cannot tunnel; run()
    // then fails instead of connecting directly.
    return {Route::Kind::None, QNetworkProxy(QNetworkProxy::DefaultProxy)};
}

void DirectHttpGet::setLowSpeedLimit(qint64 bytesPerSecond, int seconds)
{
    // A rate of 0 switches the check off, as run() then does not start its timer. The window is
    // kept at one second or more.
    m_lowSpeedBytesPerSecond = qMax<qint64>(0, bytesPerSecond);
    m_lowSpeedSeconds = qMax(1, seconds);
}

DirectHttpGet::End DirectHttpGet::run(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &extraHeaders,
                                      int idleTimeoutMs, const CancelToken &cancel)
{
    // Results of an earlier run are cleared first, so even a run that ends at once leaves no old
    // answer or error behind.
    m_answer = Answer();
    m_answered = false;
    m_error.clear();
    if (cancel.isCancelled())
        return End::Cancelled;
    keepSocketBuffersInHeap();

    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const Route route = routeFor(url);
    if (route.kind == Route::Kind::None) {
        m_error = QStringLiteral("No suitable proxy found");
        return End::Failed;
    }
    const bool forward = route.kind == Route::Kind::Forward;
    std::unique_ptr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    // Chosen here, as for the URL; the socket's own choice would ask for a bare TCP connection.
    socket->setProxy(forward ? QNetworkProxy(QNetworkProxy::NoProxy) : route.proxy);
    // On the forward route the TCP connection goes to the proxy itself, and the real host appears
    // only in the request.
    const QString connectHost = forward ? route.proxy.hostName() : url.host();
    const quint16 port = forward ? route.proxy.port() : quint16(url.port(tls ? 443 : 80));
    if (!tls)
        socket->setReadBufferSize(kSocketBufferBytes);
    auto *ssl = tls ? static_cast<QSslSocket *>(socket.get()) : nullptr;
    QStringList tlsErrors;
    if (ssl) {
        // A configuration already set is used as it stands; otherwise it is fetched on each run,
        // and a failure ends the run before any connection is made.
        if (!m_sslSet) {
            const Result<QSslConfiguration> trust = updateSslConfiguration();
            if (!trust) {
                m_error = trust.error();
                return End::Failed;
            }
            m_ssl = *trust;
        }
        ssl->setSslConfiguration(m_ssl);
        // Bounded, so that a slow disk holds the transfer back instead of filling memory.
        ssl->setReadBufferSize(kSocketBufferBytes);
        QObject::connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors),
                         [&tlsErrors](const QList<QSslError> &errors) {
                             // The errors are only gathered for the message built in closed();
                             // this handler does not tell the socket to ignore them.
                             for (const QSslError &error : errors)
                                 tlsErrors << error.errorString();
                         });
    }

    QEventLoop loop;
    End end = End::Failed;
    bool ended = false;
    const auto stop = [&](End how) {
        // Several handlers may report an end, such as an error followed by a disconnect; only the
        // first decides the result.
        if (!ended) {
            ended = true;
            end = how;
        }
        loop.quit();
    };
    ResponseParser parser(this, &m_answer, &m_answered);
    std::vector<char> buffer(kReadChunk);
    QElapsedTimer sinceLastByte;
    // Started before the connection, so the idle limit also covers name lookup, connecting and the
    // TLS handshake.
    sinceLastByte.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 received = 0;

    const auto consume = [&]() {
        // Reads until the socket has nothing left, since one readyRead may stand for more than one
        // chunk of data.
        while (!ended) {
            if (cancel.isCancelled()) {
                stop(End::Cancelled);
                return;
            }
            const qint64 count = socket->read(buffer.data(), kReadChunk);
            // Nothing to read or a read error: how the transfer ends is left to closed() and the
            // timers.
            if (count <= 0)
                return;
            sinceLastByte.restart();
            received += count;
            switch (parser.feed(buffer.data(), count)) {
            case ResponseParser::Feed::More:
                break;
            case ResponseParser::Feed::Complete:
                stop(End::Done);
                return;
            case ResponseParser::Feed::Stopped:
                stop(End::Stopped);
                return;
            case ResponseParser::Feed::Invalid:
                m_error = parser.error();
                stop(End::Failed);
                return;
            }
        }
    };
    const auto closed = [&]() {
        // Bytes may still be buffered when the close is reported; without this last read a whole
        // answer could pass for one cut short.
        consume();
        if (ended)
            return;
        if (parser.completeAtClose()) {
            stop(End::Done);
            return;
        }
        // Tested apart from the other errors so that the certificate details gathered in tlsErrors
        // can be added to the text.
        if (socket->error() == QAbstractSocket::SslHandshakeFailedError) {
            // The details follow from the TLS layer's own list; Qt 6 adds the socket's words without one.
            m_error = QStringLiteral("SSL handshake failed");
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            if (tlsErrors.isEmpty())
                m_error += QStringLiteral(": ") + socket->errorString();
#endif
        } else {
            m_error = socketErrorText(*socket, connectHost);
        }
        if (!tlsErrors.isEmpty())
            m_error += QStringLiteral(" (host %1: %2)").arg(url.host(), tlsErrors.join(QStringLiteral("; ")));
        stop(End::Failed);
    };
    const QByteArray request = requestHead(url, extraHeaders, route);
    // Over TLS the request waits for encrypted, not connected, or it would be written before the
    // handshake is done.
    if (ssl)
        QObject::connect(ssl, &QSslSocket::encrypted, &loop, [&]() { socket->write(request); });
    else
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop, [&]() { socket->write(request); });
    QObject::connect(socket.get(), &QIODevice::readyRead, &loop, consume);
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, closed);
    // A connection that was never made reports an error without a disconnect, so both signals lead
    // to closed().
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, closed);

    QTimer idle;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&]() {
        // The timer is not restarted for each read; it works out the silence when it fires. With a
        // limit of 30,000 ms and the last byte at 25,000 ms, it fires at 30,000, finds 5,000 ms of
        // quiet and waits another 25,000.
        const qint64 quiet = sinceLastByte.elapsed();
        if (quiet < idleTimeoutMs) {
            idle.start(int(idleTimeoutMs - quiet));
            return;
        }
        stop(End::TimedOut);
    });
    // A trickle that keeps the idle limit from firing still ends.
    SpeedWindow speed(m_lowSpeedBytesPerSecond, m_lowSpeedSeconds);
    QTimer speedCheck;
    speedCheck.setInterval(kSpeedSampleMs);
    QObject::connect(&speedCheck, &QTimer::timeout, &loop, [&]() {
        // Time is counted from before the connection was started, so a slow connect weighs on the
        // first window.
        if (speed.tooSlow(sinceStart.elapsed(), received))
            stop(End::TooSlow);
    });
    QTimer cancelPoll;
    cancelPoll.setInterval(kCancelPollMs);
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&]() {
        if (cancel.isCancelled())
            stop(End::Cancelled);
    });

    QTimer limit;
    limit.setSingleShot(true);
    // Unlike the idle timer this one is not re-armed: it ends even a steady transfer, with the
    // same TimedOut result.
    QObject::connect(&limit, &QTimer::timeout, &loop, [&]() { stop(End::TimedOut); });

    if (ssl)
        ssl->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(connectHost, port);
    // A negative limit becomes 0 and ends the run as soon as the loop handles timers, unless
    // something else ends it first.
    idle.start(qMax(0, idleTimeoutMs));
    // A negative limit means none. Larger values are capped at what the timer's int milliseconds
    // can hold, about 24.8 days.
    if (m_timeLimitMs >= 0)
        limit.start(int(qMin<qint64>(m_timeLimitMs, std::numeric_limits<int>::max())));
    cancelPoll.start();
    if (m_lowSpeedBytesPerSecond > 0)
        speedCheck.start();
    // A handler may already have run while the connection was being started; its quit() had no
    // loop to end, and exec() would then wait with nothing left to stop it.
    if (!ended)
        loop.exec();
    // Detached before abort(), whose signals would otherwise call closed() again. The handlers
    // were connected with the loop as their context, which is what lets this one call remove them
    // together.
    QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
    socket->abort();
    return end;
}
