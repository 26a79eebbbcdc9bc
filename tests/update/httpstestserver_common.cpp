// The parts of HttpsTestServer its local (Linux) and remote (Windows) forms share.
#include "httpstestserver.h"

#include <QMutexLocker>
#include <QTcpServer>

QUrl HttpsTestServer::httpsUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_httpsPort).arg(path));
}

QUrl HttpsTestServer::httpUrl(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path));
}

// The system picks a free port, which is released again before returning, so another process may
// take it.
quint16 HttpsTestServer::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A path without a preset response gets a 404.
TestResponse HttpsTestServer::responseFor(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    if (m_responses.contains(path))
        return m_responses.value(path);
    TestResponse missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "no such path";
    return missing;
}
