#include "env/apppaths.h"
#include "update/net/updatecafile.h"
#include "update/tasks/canceltoken.h"
#include "update/tasks/projectapply.h"
#include "update/tasks/updatecheck.h"

#include "httpstestserver.h"
#include "nginxprocess.h"
#include "testkeys.h"
#include "testsupport.h"
#include "toolprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

// A real web server in front of a folder made by publish: nginx on 127.0.0.1 with TLS from a test
// CA, the launcher's own check and apply against it, and a transfer cut halfway.
class TestNginxUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlineUpdateResumesAfterCut();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool startNginx(const QString &rate, QString *error);
    void stopNginx();
    QStringList accessLog() const;

    QTemporaryDir m_dir;
    QString m_nginx;
    QProcess m_server;
    quint16 m_port = 0;
    QString m_installedKey;
    Installation m_installation; // no update roots: only the server is asked
    QString m_projectFile;
    QByteArray m_model;
};

void TestNginxUpdate::initTestCase()
{
    m_nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    if (m_nginx.isEmpty())
        m_nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (m_nginx.isEmpty())
        QSKIP("nginx is not installed");
    QVERIFY(m_dir.isValid());
    // A data folder of its own: the update lock, cache and log of tests running beside this one
    // are elsewhere, and none of them clears the cut download before it is resumed.
    QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    QStandardPaths::setTestModeEnabled(true);

    QString error;
    QVERIFY2(HttpsTestServer::writeTestCertificates(m_dir.path(), &error), qPrintable(error));
    const TestKeys::KeyPair key = TestKeys::makeRsaKey();
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.key")), key.privatePem));
    const QString config = QCoreApplication::applicationDirPath() + QStringLiteral("/config");
    m_installedKey = config + QStringLiteral("/update.pub");
    QVERIFY(TestSupport::writeFile(m_installedKey, key.publicPem));
    if (QFileInfo(AppPaths::configDir()).absoluteFilePath() != QFileInfo(config).absoluteFilePath())
        QSKIP("the configuration folder of this layout is elsewhere");

    // Release 2.0.0 of the demo project, with a model large enough to cut the transfer in.
    const QString demo = qEnvironmentVariable("VANTREL_SOURCE_DIR") + QStringLiteral("/examples/projects/demo");
    const QStringList files{QStringLiteral("demo.yslib"), QStringLiteral("config/cam1.json"), QStringLiteral("scripts/main.ys"),
                            QStringLiteral("scripts/station.ys"), QStringLiteral("scripts/common.ys")};
    m_model.resize(6 * 1024 * 1024);
    QRandomGenerator(17).fillRange(reinterpret_cast<quint32 *>(m_model.data()), m_model.size() / 4);
    for (const QString &file : files) {
        const QByteArray content = TestSupport::readFile(demo + QLatin1Char('/') + file);
        QVERIFY(TestSupport::writeFile(path(QStringLiteral("release/demo/") + file), content));
        QVERIFY(TestSupport::writeFile(path(QStringLiteral("installed/USER/projects/demo/") + file), content));
    }
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release/demo/models/big.bin")), m_model));
    m_projectFile = path(QStringLiteral("installed/USER/projects/demo/demo.yslib"));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.json")),
                                   R"({"schemaVersion":1,"publishedAt":"2026-12-18",)"
                                   R"("projects":[{"name":"demo","version":"2.0.0","folder":"release/demo"}]})"));
    QJsonObject published;
    QCOMPARE(ToolProcess::run(QStringLiteral(VANTREL_TOOL),
                              {QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                               QStringLiteral("--out"), path(QStringLiteral("www")), path(QStringLiteral("release.json"))},
                              &published),
             0);

    // Held for the whole run, so that nothing else takes the port while nginx is down for the cut.
    m_port = HttpsTestServer::reservedPort();
    setUpdateCaFile(path(QStringLiteral("ca.pem")));
    m_installation = AppPaths::installation();
    m_installation.setUpdateRoots({});
}

void TestNginxUpdate::cleanupTestCase()
{
    stopNginx();
    if (!m_installedKey.isEmpty())
        QFile::remove(m_installedKey);
}

bool TestNginxUpdate::startNginx(const QString &rate, QString *error)
{
    // The published folder is served as it is: no server code, only files.
    const QString dir = m_dir.path();
    const QString conf = QStringLiteral(
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  types { application/json json; application/zip zip; }\n  default_type application/octet-stream;\n"
        "  log_format transfer '$status $body_bytes_sent \"$http_range\" $uri';\n"
        "  access_log %1/access.log transfer;\n"
        "  client_body_temp_path %1/tmp-body; proxy_temp_path %1/tmp-proxy; fastcgi_temp_path %1/tmp-fcgi;\n"
        "  uwsgi_temp_path %1/tmp-uwsgi; scgi_temp_path %1/tmp-scgi;\n"
        "  server {\n"
        "    listen 127.0.0.1:%2 ssl reuseport;\n    ssl_certificate %1/server.pem;\n    ssl_certificate_key %1/server.key;\n"
        "    location /Vantrelr/Update/ {\n      alias %1/www/VantrelrUpdate/;\n      limit_rate %3;\n"
        "      location = /Vantrelr/Update/manifest.json { alias %1/www/VantrelrUpdate/manifest.json; add_header Cache-Control no-cache; }\n"
        "    }\n  }\n}\n")
                             .arg(dir)
                             .arg(m_port)
                             .arg(rate);
    if (!TestSupport::writeFile(dir + QStringLiteral("/nginx.conf"), conf.toUtf8()))
        return false;
    return ::startNginx(m_server, m_nginx, dir, m_port, 30000, error);
}

void TestNginxUpdate::stopNginx()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // A kill gives nginx no chance to finish the response or log the request; the transfer breaks
    // off as in a crash.
    m_server.kill();
    // The restart uses the same QProcess and port, so the old process must be gone first.
    m_server.waitForFinished(5000);
}

QStringList TestNginxUpdate::accessLog() const
{
    return QString::fromUtf8(TestSupport::readFile(path(QStringLiteral("access.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestNginxUpdate::onlineUpdateResumesAfterCut()
{
    QString error;
    QVERIFY2(startNginx(QStringLiteral("1m"), &error), qPrintable(error));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_port);

    // The manifest's own time limit is short; a machine busy with the tests beside this one may
    // miss it now and then, which is no fault of the check against this server.
    UpdateCheckResult check;
    for (int attempt = 0; attempt < 3; ++attempt) {
        check = UpdateCheck::run(m_installation, m_projectFile, host, ManifestFreshness(), CancelToken(), {});
        if (check.outcome != UpdateOutcome::Network)
            break;
        qWarning("update check attempt %d failed: %s", attempt + 1, qPrintable(check.message));
    }
    QVERIFY2(check.hasUpdate, qPrintable(check.message));
    QVERIFY(!check.state.fromUsb);
    QCOMPARE(check.state.source, QStringLiteral("https://%1/Vantrelr/Update/manifest.json").arg(host));

    const QString cached = AppPaths::updateCacheDir() + QStringLiteral("/demo_2.0.0.zip");
    QFile::remove(cached);
    QFile::remove(cached + QStringLiteral(".partial"));
    QFile::remove(cached + QStringLiteral(".partial.json"));

    // First try: nginx is killed once a megabyte or so has arrived.
    QFuture<ApplyResult> first = QtConcurrent::run([&]() {
        return ProjectApply::run(m_installation, check.state, m_projectFile, CancelToken(), UpdateProgressSink(), {});
    });
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(cached + QStringLiteral(".partial")).size() < 1024 * 1024 && clock.elapsed() < 30000)
        QTest::qWait(20);
    stopNginx();
    first.waitForFinished();
    const ApplyResult cut = first.result();
    QVERIFY(!cut.success());
    QCOMPARE(cut.outcome, UpdateOutcome::Network);
    const qint64 kept = QFileInfo(cached + QStringLiteral(".partial")).size();
    const qint64 whole = QFileInfo(path(QStringLiteral("www/VantrelrUpdate/demo_2.0.0.zip"))).size();
    QVERIFY2(kept >= 1024 * 1024 && kept < whole, qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(whole)));
    QCOMPARE(TestSupport::readFile(m_projectFile).contains("\"2.0.0\""), false);

    // Second try after a restart: continued with a Range request, verified, applied.
    QVERIFY2(startNginx(QStringLiteral("0"), &error), qPrintable(error));
    QStringList reports;
    const ApplyResult applied = ProjectApply::run(m_installation, check.state, m_projectFile, CancelToken(),
                                                  [&](const UpdateTaskProgress &step) {
                                                      if (step.phase == UpdateTaskProgress::Phase::Download
                                                          && step.percent >= 0)
                                                          reports << QStringLiteral("%1 %2").arg(step.percent).arg(step.text);
                                                  },
                                                  {});
    QVERIFY2(applied.success(), qPrintable(applied.message));
    QVERIFY(TestSupport::readFile(path(QStringLiteral("installed/USER/projects/demo/models/big.bin"))) == m_model);
    QVERIFY(TestSupport::readFile(applied.updatedProjectPath).contains("\"2.0.0\""));
    QVERIFY(!QFileInfo::exists(cached + QStringLiteral(".partial")));

    // The killed server never logged the cut request; the restarted one sent only the rest.
    const QStringList zipLines = accessLog().filter(QStringLiteral("/Vantrelr/Update/demo_2.0.0.zip"));
    QVERIFY2(!zipLines.isEmpty(), qPrintable(accessLog().join(QLatin1Char('\n'))));
    const QString expectedRange = QStringLiteral("206 %1 \"bytes=%2-\" /Vantrelr/Update/demo_2.0.0.zip").arg(whole - kept).arg(kept);
    QCOMPARE(zipLines.last(), expectedRange);
    QVERIFY(!reports.isEmpty());
    QVERIFY2(reports.last().startsWith(QStringLiteral("100 ")), qPrintable(reports.last()));
}

QTEST_GUILESS_MAIN(TestNginxUpdate)
#include "tst_nginxupdate.moc"
