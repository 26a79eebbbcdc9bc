#include "update/net/updatecafile.h"
#include "update/net/httpget.h"

#include "httpstestserver.h"
#include "nginxprocess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The update client against a hardened server (nginx) that offers TLS 1.2 with forward secrecy and
// AES-GCM only, and against one that speaks TLS 1.3 alone. The server answers with the protocol and
// cipher of the session it negotiated.
class TestTlsCiphers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void negotiated_data();
    void negotiated();

private:
    bool startServer(const QString &protocols, const QString &ciphers, QString *error);

    QTemporaryDir m_dir;
    QString m_nginx;
    QProcess m_server;
    quint16 m_port = 0;
};

void TestTlsCiphers::initTestCase()
{
    m_nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    if (m_nginx.isEmpty())
        m_nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (m_nginx.isEmpty())
        QSKIP("nginx is not installed");
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(HttpsTestServer::writeTestCertificates(m_dir.path(), &error), qPrintable(error));
    setUpdateCaFile(m_dir.filePath(QStringLiteral("ca.pem")));
}

void TestTlsCiphers::cleanup()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

bool TestTlsCiphers::startServer(const QString &protocols, const QString &ciphers, QString *error)
{
    const QString dir = m_dir.path();
    // Held for the run: a probed and closed port could be taken by a test running beside this one.
    m_port = HttpsTestServer::reservedPort();
    const QString conf = QStringLiteral(
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
        "events { worker_connections 16; }\n"
        "http {\n  access_log off;\n"
        "  client_body_temp_path %1/tmp-body; proxy_temp_path %1/tmp-proxy; fastcgi_temp_path %1/tmp-fcgi;\n"
        "  uwsgi_temp_path %1/tmp-uwsgi; scgi_temp_path %1/tmp-scgi;\n"
        "  server {\n    listen 127.0.0.1:%2 ssl reuseport;\n    ssl_certificate %1/server.pem;\n"
        "    ssl_certificate_key %1/server.key;\n    ssl_protocols %3;\n%4"
        "    location / { default_type text/plain; return 200 \"$ssl_protocol $ssl_cipher\\n\"; }\n  }\n}\n")
                             .arg(dir)
                             .arg(m_port)
                             .arg(protocols,
                                  ciphers.isEmpty() ? QString()
                                                    : QStringLiteral("    ssl_ciphers %1;\n    ssl_prefer_server_ciphers on;\n")
                                                          .arg(ciphers));
    if (!TestSupport::writeFile(dir + QStringLiteral("/nginx.conf"), conf.toUtf8()))
        return false;
    return startNginx(m_server, m_nginx, dir, m_port, 10000, error);
}

void TestTlsCiphers::negotiated_data()
{
    QTest::addColumn<QString>("protocols"); // nginx ssl_protocols
    QTest::addColumn<QString>("ciphers");   // nginx ssl_ciphers, in the server's order; "" for its default
    QTest::addColumn<QString>("expected");  // what the server says it negotiated

    QTest::newRow("tls12-ecdhe-rsa-aes128-gcm") << "TLSv1.2" << "ECDHE-RSA-AES128-GCM-SHA256"
                                                << "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256";
    QTest::newRow("tls12-ecdhe-rsa-aes256-gcm") << "TLSv1.2" << "ECDHE-RSA-AES256-GCM-SHA384"
                                                << "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384";
    // The list a hardened server offers (Mozilla's "intermediate" TLS 1.2 part), in its own order.
    QTest::newRow("tls12-hardened-list")
        << "TLSv1.2"
        << "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
           "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305"
        << "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256";
#ifndef Q_OS_WIN
    // Qt 5.15's Schannel backend on Windows offers no TLS 1.3 (see the README); OpenSSL does.
    QTest::newRow("tls13-only") << "TLSv1.3" << "" << "TLSv1.3 TLS_AES_256_GCM_SHA384";
#endif
}

void TestTlsCiphers::negotiated()
{
    QFETCH(QString, protocols);
    QFETCH(QString, ciphers);
    QFETCH(QString, expected);
    QString error;
    QVERIFY2(startServer(protocols, ciphers, &error), qPrintable(error));

    const HttpGetResult result =
        httpGet(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_port)), 15000, 0, CancelToken());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(QString::fromLatin1(result.body).trimmed(), expected);
}

QTEST_GUILESS_MAIN(TestTlsCiphers)
#include "tst_tlsciphers.moc"
