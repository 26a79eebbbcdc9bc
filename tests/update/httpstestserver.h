#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "testresponse.h"

class QThread;
class ServerCore;

// HTTPS and plain HTTP on 127.0.0.1, in a thread of their own, with a certificate authority made
// when the server starts. trustCa() makes this process's TLS clients accept it.
// On Windows the same class drives a server of the Linux side (vantrel-testserverd, named by
// VANTREL_TEST_SERVER), because Qt's TLS server side does not work under Wine and the test CA is
// made with the openssl command, which a Windows program there cannot start.
class HttpsTestServer
{
public:
    HttpsTestServer();
    ~HttpsTestServer();

    bool start(QString *error);
    void trustCa() const;

    QUrl httpsUrl(const QString &path) const;
    QUrl httpUrl(const QString &path) const;
    QString caCertificatePath() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    // A port nothing listens on now (free for a server the test starts itself).
    static quint16 closedPort();
    // A port that refuses connections for the life of the test process.
    static quint16 refusedPort();
    // A port kept for the life of the test process for a server the test starts (and restarts)
    // itself with SO_REUSEPORT (nginx: "listen ... reuseport"); a closed port elsewhere.
    static quint16 reservedPort();
    // A test CA (ca.pem) and a server certificate for 127.0.0.1 signed by it (server.pem,
    // server.key), made with openssl in `folder`; for servers other than this one.
    static bool writeTestCertificates(const QString &folder, QString *error);

    void setResponse(const QString &path, const TestResponse &response);
    TestResponse responseFor(const QString &path) const;
    QStringList requestedPaths() const;
    // The Range header of each request, in order ("" without one).
    QList<QByteArray> requestedRanges() const;
    // Body bytes sent so far, over all answers.
    qint64 bodyBytesSent() const;
    void recordRequest(const QString &path, const QByteArray &range = QByteArray());
    void countBodyBytes(qint64 count);

    // Bytes the server streams for `generatedBytes`, from `offset` on.
    static QByteArray generatedBytes(qint64 offset, qint64 size) { return generatedTestBytes(offset, size); }

    QSslCertificate certificate() const { return m_certificate; }
    QList<QSslCertificate> certificateChain() const { return m_chain; }
    QSslKey privateKey() const { return m_key; }

private:
    bool makeCertificates(QString *error);

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives in m_thread
    ServerCore *m_core = nullptr;
    quint16 m_httpsPort = 0;
    quint16 m_httpPort = 0;

    mutable QMutex m_mutex;
    QHash<QString, TestResponse> m_responses;
    QStringList m_requested;
    QList<QByteArray> m_ranges;
    qint64 m_bodyBytesSent = 0;
    int m_remote = -1; // the server's number on the Linux side (Windows)
};
