// HttpsTestServer on Windows: the servers run on the Linux side (vantrel-testserverd); this process
// asks for them over plain HTTP on 127.0.0.1 and keeps only what the tests read back.

#include "httpstestserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Applies to each wait, not to the whole exchange.
constexpr int kControlTimeoutMs = 60000;

// One request to the server of the Linux side; false with the reason when it did not answer 200.
bool control(const QByteArray &target, const QJsonObject &body, QJsonObject *answer, QString *error)
{
    const QString address = qEnvironmentVariable("VANTREL_TEST_SERVER");
    if (address.isEmpty()) {
        *error = QStringLiteral("no test server: VANTREL_TEST_SERVER names none (scripts/windows/wine-tests.sh "
                                "starts one)");
        return false;
    }
    QTcpSocket socket;
    // Only the part after the last colon is used, as the port; the host is always this machine.
    socket.connectToHost(QHostAddress::LocalHost, quint16(address.section(QLatin1Char(':'), -1).toUInt()));
    if (!socket.waitForConnected(kControlTimeoutMs)) {
        *error = QStringLiteral("test server %1: %2").arg(address, socket.errorString());
        return false;
    }
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // "Connection: close" makes the end of the connection the end of the reply, so the loop below
    // needs no Content-Length.
    socket.write("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(json.size())
                 + "\r\nConnection: close\r\n\r\n" + json);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kControlTimeoutMs))
        reply += socket.readAll();
    // Takes bytes that arrived together with the disconnect, after which the loop no longer runs.
    reply += socket.readAll();
    const int end = reply.indexOf("\r\n\r\n");
    *answer = QJsonDocument::fromJson(reply.mid(end + 4)).object();
    // The answer is parsed before this check because a refusal carries its reason in "error";
    // failing that, the first 200 bytes of the reply are shown.
    if (end < 0 || !reply.startsWith("HTTP/1.1 200")) {
        *error = QStringLiteral("test server %1 %2: %3")
                     .arg(address, QString::fromLatin1(target),
                          answer->value(QLatin1String("error")).toString(QString::fromLatin1(reply.left(200))));
        return false;
    }
    return true;
}

// The bytes go to a temporary file that replaces `path` on commit, so a failed write leaves no
// half-written file.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A failed request gives a warning and an empty object, which the callers turn into an empty list
// or 0. A test that sees no requests should look for that warning.
QJsonObject stateOf(int remote)
{
    QJsonObject answer;
    QString error;
    if (!control("/state/" + QByteArray::number(remote), {}, &answer, &error))
        qWarning("%s", qPrintable(error));
    return answer;
}

} // namespace

HttpsTestServer::HttpsTestServer() = default;

// m_remote is negative until the Linux side has given a number, so there is nothing to stop before
// that. A failed stop is ignored.
HttpsTestServer::~HttpsTestServer()
{
    if (m_remote < 0)
        return;
    QJsonObject answer;
    QString error;
    control("/stop/" + QByteArray::number(m_remote), {}, &answer, &error);
}

// Fails by design: start() here receives the CA from the Linux side and does not call this.
bool HttpsTestServer::makeCertificates(QString *error)
{
    *error = QStringLiteral("the certificates are made on the Linux side");
    return false;
}

// The reply holds the text of each file under its name, and PEM is plain ASCII, so Latin-1 keeps
// it unchanged. An error can leave some of the three files written.
bool HttpsTestServer::writeTestCertificates(const QString &folder, QString *error)
{
    QJsonObject answer;
    if (!control("/certificates", {}, &answer, error))
        return false;
    for (const char *name : {"ca.pem", "server.pem", "server.key"}) {
        if (!writeBytes(folder + QLatin1Char('/') + QLatin1String(name), answer.value(QLatin1String(name)).toString().toLatin1())) {
            *error = QStringLiteral("unable to write %1 in %2").arg(QLatin1String(name), folder);
            return false;
        }
    }
    return true;
}

// Asks the Linux side for a new server and keeps its number, ports and CA. The number is stored
// before the CA file is written, so the destructor stops the server even if that write fails.
bool HttpsTestServer::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    QJsonObject answer;
    if (!control("/start", {}, &answer, error))
        return false;
    m_remote = answer.value(QLatin1String("id")).toInt();
    m_httpsPort = quint16(answer.value(QLatin1String("https")).toInt());
    m_httpPort = quint16(answer.value(QLatin1String("http")).toInt());
    const QByteArray ca = answer.value(QLatin1String("ca")).toString().toLatin1();
    m_certificate = QSslCertificate(ca, QSsl::Pem);
    // trustCa() reads the CA from this file, as tests can through caCertificatePath().
    if (!writeBytes(caCertificatePath(), ca)) {
        *error = QStringLiteral("unable to write %1").arg(caCertificatePath());
        return false;
    }
    return true;
}

void HttpsTestServer::trustCa() const
{
    QFile file(caCertificatePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // As the launcher names a site CA: with the system's, which switches off loading them on demand,
    // the one way Qt's Schannel backend takes a CA of the configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                    + QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Unlike the Unix form this holds nothing: each call may give another port, and another process
// can take it.
quint16 HttpsTestServer::refusedPort()
{
    return closedPort();
}

quint16 HttpsTestServer::reservedPort()
{
    return closedPort();
}

// Needs a started server, as m_remote names the one to change. It returns after the Linux side has
// replied, so a request made next meets the new response; a failure only warns.
void HttpsTestServer::setResponse(const QString &path, const TestResponse &response)
{
    {
        // This copy serves responseFor() in this process. The lock ends before the network
        // exchange, which can take a minute or more.
        QMutexLocker lock(&m_mutex);
        m_responses.insert(path, response);
    }
    QJsonObject answer;
    QString error;
    if (!control("/response/" + QByteArray::number(m_remote),
                 {{QStringLiteral("path"), path}, {QStringLiteral("response"), testResponseToJson(response)}}, &answer,
                 &error))
        qWarning("%s", qPrintable(error));
}

// Each call asks the Linux side afresh, so two calls can differ while requests still come in.
QStringList HttpsTestServer::requestedPaths() const
{
    QStringList paths;
    for (const QJsonValue &path : stateOf(m_remote).value(QLatin1String("requested")).toArray())
        paths << path.toString();
    return paths;
}

// Fetched apart from requestedPaths(), so entries of the two lists pair up only once no more
// requests arrive.
QList<QByteArray> HttpsTestServer::requestedRanges() const
{
    QList<QByteArray> ranges;
    for (const QJsonValue &range : stateOf(m_remote).value(QLatin1String("ranges")).toArray())
        ranges << range.toString().toLatin1();
    return ranges;
}

qint64 HttpsTestServer::bodyBytesSent() const
{
    // JSON numbers are read as doubles, which are exact for whole numbers up to 2^53, far above
    // what a test sends.
    return qint64(stateOf(m_remote).value(QLatin1String("bodyBytes")).toDouble());
}

// The Linux side records requests and counts bytes; nothing is served in this process.
void HttpsTestServer::recordRequest(const QString &, const QByteArray &)
{
}

void HttpsTestServer::countBodyBytes(qint64)
{
}
