/*
 * Serves preset HTTP answers to tests over TLS and plain TCP from a background thread. start()
 * makes a CA and a server certificate with openssl, then builds the two listeners inside that
 * thread; each accepted socket gets a Connection that parses one request, looks its path up among
 * the responses and streams the body. Tests call in from their own thread, so the response table,
 * the request log and the byte count are guarded by one mutex, while the sockets are touched in
 * the server thread alone. Certificate and key are set before the first connection and only read
 * afterwards.
 */
#include "httpstestserver.h"

#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// pump() adds 256 KiB at a time until 1 MiB or more is queued, so about 1.25 MiB of a body waits
// at most, however long the body is.
constexpr qint64 StreamChunk = 256 * 1024;
constexpr qint64 StreamHighWater = 1024 * 1024;

// Runs in `folder`, so the relative file names in the arguments land there. A program that cannot
// start, runs past 60 seconds, crashes or exits non-zero counts as failure; on a timeout the
// QProcess destructor kills what still runs.
bool runOpenSsl(const QStringList &arguments, const QString &folder, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0),
                                                            QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

// One client connection: reads requests and answers them as the route table says.
class Connection : public QObject
{
public:
    // The socket is the parent: when it disconnects and is deleted, this object and its timers go
    // with it, so a delayed answer cannot fire on a dead connection.
    Connection(QTcpSocket *socket, HttpsTestServer *server) : QObject(socket), m_socket(socket), m_server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Over TLS, progress is measured in encrypted bytes, since those are what leaves for the
        // network; either signal calls pump() to refill the queue.
        if (auto *ssl = qobject_cast<QSslSocket *>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &Connection::pump);
        else
            connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
    }

private:
    // A request may arrive in pieces, so bytes gather until the blank line that ends the header.
    // Each connection answers one request, as its "Connection: close" header says; bytes after
    // that are ignored.
    void onReadyRead()
    {
        m_request += m_socket->readAll();
        const int end = m_request.indexOf("\r\n\r\n");
        if (end < 0 || m_answering)
            return;
        const QList<QByteArray> lines = m_request.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "range")
                m_range = line.mid(colon + 1).trimmed();
            else if (name == "if-range")
                m_ifRange = line.mid(colon + 1).trimmed();
        }
        m_request.clear();
        const QString target = QString::fromLatin1(requestLine.value(1));
        // The query is cut off before the lookup: "/a?x=1" is recorded and answered as "/a".
        const QString path = target.left(target.indexOf(QLatin1Char('?')) < 0 ? target.size()
                                                                                : target.indexOf(QLatin1Char('?')));
        // Recorded before a hang or delay takes effect, so a test can see the request while its
        // answer is still held back.
        m_server->recordRequest(path, m_range);
        // A copy, so a later setResponse() does not change an answer already under way.
        m_response = m_server->responseFor(path);
        m_answering = true;
        if (m_response.hang)
            return;
        if (m_response.delayMs > 0)
            QTimer::singleShot(m_response.delayMs, this, &Connection::answer);
        else
            answer();
    }

    // Sends the header, works out which part of the body to send, and leaves the body to a timer
    // or to pump(). Positions count from the start of the whole body, also in a partial answer.
    void answer()
    {
        m_started = true;
        // A generated body is never built whole: its length alone is known here, and write() makes
        // the bytes piece by piece.
        const qint64 length = m_response.generatedBytes >= 0 ? m_response.generatedBytes : m_response.body.size();
        qint64 from = 0;
        QByteArray etag;
        for (const auto &header : m_response.headers) {
            if (header.first.toLower() == "etag")
                etag = header.second;
        }
        // Only an open-ended range is honoured, and an If-Range must equal the response's ETag
        // exactly. Otherwise `from` stays 0 and the whole body goes out, as for a file that
        // changed since the first download.
        if (m_response.ranges && m_range.startsWith("bytes=") && m_range.endsWith('-')
            && (m_ifRange.isEmpty() || m_ifRange == etag)) {
            // For "bytes=500-" (10 characters) this takes the 3 after "bytes=", giving 500. A
            // start at or past the end falls back to the whole body instead of a 416.
            from = m_range.mid(6, m_range.size() - 7).toLongLong();
            if (from >= length)
                from = 0;
        }
        // A resumed answer is 206 whatever status the response sets. With length 1000 and from 400
        // the header says "bytes 400-999/1000" and a Content-Length of 600.
        QByteArray head = from > 0 ? QByteArray("HTTP/1.1 206 Partial Content\r\n")
                                   : "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + m_response.reason + "\r\n";
        for (const auto &header : m_response.headers)
            head += header.first + ": " + header.second + "\r\n";
        if (from > 0) {
            head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(length - 1) + '/'
                + QByteArray::number(length) + "\r\n";
        }
        // With any other framing no length is announced, and the client finds the end of the body
        // by the close.
        if (m_response.framing == TestResponse::ContentLength)
            head += "Content-Length: " + QByteArray::number(length - from) + "\r\n";
        else if (m_response.framing == TestResponse::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        // m_sent starts at the resume point, while m_remaining holds the full length as the end
        // position; it does not count down.
        m_sent = from;
        m_remaining = length;
        // The limit is where sending stops. A stall alone leaves the connection open there, with
        // the promised rest missing. closeAfter can lower the limit but not below `from`: closing
        // after 300 on a resume from 400 sends the header and no body.
        m_limit = m_response.stallAfter >= 0 ? m_response.stallAfter : length;
        if (m_response.closeAfter >= 0)
            m_limit = qMin(m_limit, qMax(from, m_response.closeAfter));
        // In paced mode the timer alone sends the body, and pump() returns at once; the first
        // piece follows one delay after the header.
        if (m_response.chunkDelayMs > 0) {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this]() { sendChunk(m_response.chunkBytes); });
            timer->start(m_response.chunkDelayMs);
            return;
        }
        pump();
    }

    void sendChunk(qint64 size)
    {
        // Zero or negative once the limit is reached, as the timer keeps firing until the socket
        // is deleted.
        const qint64 count = qMin(size, m_limit - m_sent);
        if (count > 0) {
            write(count);
        }
        finishIfDone();
    }

    // `count` must stay within m_limit; both callers clamp it.
    void write(qint64 count)
    {
        QByteArray bytes = m_response.generatedBytes >= 0 ? HttpsTestServer::generatedBytes(m_sent, count)
                                                          : m_response.body.mid(int(m_sent), int(count));
        if (m_response.framing == TestResponse::Chunked) {
            // The chunk size is in hex and carries an extension: 256 bytes go out as "100;ext=1".
            // The end chunk and its trailer follow only when the body is complete, so a cut body
            // lacks its terminator and the client can tell.
            bytes = QByteArray::number(count, 16) + ";ext=1\r\n" + bytes + "\r\n";
            if (m_sent + count >= m_remaining)
                bytes += "0\r\nX-Trailer: done\r\n\r\n";
        }
        m_socket->write(bytes);
        m_sent += count;
        // Body bytes only, without chunk framing, counted as they are queued and not when the
        // client has them.
        m_server->countBodyBytes(count);
    }

    // Closes after the whole body or at a planned cut. disconnectFromHost() first sends what is
    // still queued, so the client gets all bytes up to the limit; m_closing keeps later signals
    // and timer ticks from closing again.
    void finishIfDone()
    {
        const bool cut = m_response.closeAfter >= 0 && m_sent >= m_limit;
        if ((m_sent >= m_remaining || cut) && !m_closing) {
            m_closing = true;
            m_socket->disconnectFromHost();
        }
    }

    // Writes the body as the socket drains so that a large body never sits in memory.
    void pump()
    {
        // Bytes the TLS layer writes by itself (session tickets) come here before a delayed answer.
        if (!m_started || m_response.hang || m_response.chunkDelayMs > 0)
            return;
        auto *ssl = qobject_cast<QSslSocket *>(m_socket);
        while (m_sent < m_limit) {
            // A TLS socket has two queues, plain bytes awaiting encryption and encrypted ones
            // awaiting the network; both count.
            const qint64 queued = m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
            if (queued >= StreamHighWater)
                return;
            write(qMin(StreamChunk, m_limit - m_sent));
        }
        finishIfDone();
    }

    QTcpSocket *m_socket;
    HttpsTestServer *m_server;
    QByteArray m_request;
    QByteArray m_range;
    QByteArray m_ifRange;
    TestResponse m_response;
    bool m_answering = false;
    bool m_started = false;
    bool m_closing = false;
    qint64 m_sent = 0;
    qint64 m_remaining = 0;
    qint64 m_limit = 0;
};

// Accepts connections, with TLS or without.
class Listener : public QTcpServer
{
public:
    Listener(HttpsTestServer *server, bool tls) : m_server(server), m_tls(tls) {}

protected:
    // Sockets are handled here and not queued as pending connections. They are children of the
    // listener, so deleting it ends them too.
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            auto *socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            new Connection(socket, m_server);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        // The CA goes with the server's certificate: a client that cannot look issuers up in the CA
        // list it was given (Schannel under Wine) still builds the chain from the handshake.
        socket->setLocalCertificateChain(m_server->certificateChain());
        socket->setPrivateKey(m_server->privateKey());
        // Clients are not asked for a certificate of their own.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        new Connection(socket, m_server);
        // Last, because the handshake needs the certificate and key, and the Connection must be
        // listening for signals before data arrives.
        socket->startServerEncryption();
    }

private:
    HttpsTestServer *m_server;
    bool m_tls;
};

// Holds both listeners. It must be created and deleted in the server thread, because the listeners
// and their sockets belong to the thread that makes them.
class ServerCore : public QObject
{
public:
    explicit ServerCore(HttpsTestServer *server) : m_tls(server, true), m_plain(server, false) {}
    // No port is given, so the system picks a free one for each; the port getters give 0 for a
    // listener that is not listening.
    bool listen()
    {
        return m_tls.listen(QHostAddress::LocalHost) && m_plain.listen(QHostAddress::LocalHost);
    }
    quint16 tlsPort() const { return m_tls.serverPort(); }
    quint16 plainPort() const { return m_plain.serverPort(); }

private:
    Listener m_tls;
    Listener m_plain;
};

HttpsTestServer::HttpsTestServer() = default;

// The order matters: the core is deleted in its own thread while the event loop still runs, then
// the loop ends, and only after wait() do the context and thread objects go. Without a thread,
// start() stopped early and there is nothing to undo.
HttpsTestServer::~HttpsTestServer()
{
    if (m_thread) {
        QMetaObject::invokeMethod(m_context, [this]() { delete m_core; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_context;
        delete m_thread;
    }
}

bool HttpsTestServer::makeCertificates(QString *error)
{
    if (!writeTestCertificates(m_dir.path(), error))
        return false;
    QFile certificate(m_dir.filePath(QStringLiteral("server.pem")));
    QFile key(m_dir.filePath(QStringLiteral("server.key")));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("certificate files missing");
        return false;
    }
    m_certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
    // The server's own certificate comes first and its issuer after it, the order a TLS handshake
    // sends them in.
    m_chain = {m_certificate};
    QFile authority(caCertificatePath());
    if (authority.open(QIODevice::ReadOnly))
        m_chain += QSslCertificate::fromData(authority.readAll(), QSsl::Pem);
    m_key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        *error = QStringLiteral("certificate or key unreadable");
        return false;
    }
    return true;
}

// Three openssl runs, each using files of the one before: a self-signed CA, a key with a signing
// request, and the certificate the CA signs from it. The first failure skips the rest.
bool HttpsTestServer::writeTestCertificates(const QString &folder, QString *error)
{
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    // Closed now so that the text is on disk before openssl reads it.
    extensions.close();

    if (!runOpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                     "2", "-subj", "/CN=Vantrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"},
                    folder, error)
        || !runOpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                        "/CN=127.0.0.1"},
                       folder, error)
        || !runOpenSsl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                       folder, error))
        return false;
    return true;
}

bool HttpsTestServer::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!makeCertificates(error))
        return false;

    m_thread = new QThread;
    // An object living in the new thread, there so that calls can be posted to that thread.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    bool listening = false;
    // Blocks until the core has run: `listening` is a local taken by reference, and the ports must
    // be set before the caller builds a URL. If listening fails the thread stays up, and the
    // destructor ends it.
    QMetaObject::invokeMethod(
        m_context,
        [this, &listening]() {
            m_core = new ServerCore(this);
            listening = m_core->listen();
            m_httpsPort = m_core->tlsPort();
            m_httpPort = m_core->plainPort();
        },
        Qt::BlockingQueuedConnection);
    if (!listening)
        *error = QStringLiteral("unable to listen on 127.0.0.1");
    return listening;
}

// Adds the CA to the process-wide default configuration, which TLS connections made later start
// from. Call it after start(): without ca.pem nothing changes.
void HttpsTestServer::trustCa() const
{
    QFile file(caCertificatePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

#ifdef Q_OS_UNIX
namespace {

// A socket bound to a port of 127.0.0.1 and never listening, open for the life of the process;
// `option` (0 for none) is set before the bind. 0 when it could not be made.
quint16 boundForGood(int option)
{
    // The descriptor is deliberately kept open on success, since closing it would give the port
    // back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // The port stays 0, so the kernel picks one at bind and getsockname() reads it back.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || (option != 0 && ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on)) != 0)
        || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    return quint16(ntohs(address.sin_port));
}

} // namespace
#endif

quint16 HttpsTestServer::refusedPort()
{
#ifdef Q_OS_UNIX
    // Bound but never listening: connections are refused, and no parallel test can take the port
    // while this process lives (a probed and closed port can be taken in between).
    static const quint16 port = [] {
        // Runs once per process, so each call returns the same port; if no socket can be bound, a
        // closed port stands in.
        const quint16 bound = boundForGood(0);
        return bound != 0 ? bound : closedPort();
    }();
    return port;
#else
    return closedPort();
#endif
}

quint16 HttpsTestServer::reservedPort()
{
#ifdef Q_OS_LINUX
    // Only sockets that share the port by SO_REUSEPORT, of the same user, may bind it beside this
    // one: no other process is handed it or can bind it while the server is down.
    static const quint16 port = [] {
        // Also made once, so a server can be stopped and started again on the same port.
        const quint16 bound = boundForGood(SO_REUSEPORT);
        return bound != 0 ? bound : closedPort();
    }();
    return port;
#else
    return closedPort();
#endif
}

void HttpsTestServer::setResponse(const QString &path, const TestResponse &response)
{
    // Called from a test's thread while the server thread may be looking up a path.
    QMutexLocker lock(&m_mutex);
    m_responses.insert(path, response);
}

QStringList HttpsTestServer::requestedPaths() const
{
    QMutexLocker lock(&m_mutex);
    return m_requested;
}

// Both lists grow under one lock, so entry i of each belongs to the same request; without a Range
// header the entry is empty.
void HttpsTestServer::recordRequest(const QString &path, const QByteArray &range)
{
    QMutexLocker lock(&m_mutex);
    m_requested << path;
    m_ranges << range;
}

QList<QByteArray> HttpsTestServer::requestedRanges() const
{
    QMutexLocker lock(&m_mutex);
    return m_ranges;
}

void HttpsTestServer::countBodyBytes(qint64 count)
{
    QMutexLocker lock(&m_mutex);
    m_bodyBytesSent += count;
}

qint64 HttpsTestServer::bodyBytesSent() const
{
    QMutexLocker lock(&m_mutex);
    return m_bodyBytesSent;
}
