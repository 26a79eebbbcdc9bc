#pragma once

#include "httpstestserver.h"
#include "launchertestsupport.h"
#include "testkeys.h"

#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatetasklink.h"
#include "update/net/updatecafile.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace UpdateFlow {

// Reads the launcher log of this sandbox.
inline QString logText()
{
    // The file ends its lines as the platform does; the tests read LF lines.
    return QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath())).replace(QLatin1String("\r\n"),
                                                                                      QLatin1String("\n"));
}

// The lines of the log without their time stamps (continuation lines stay as they are).
inline QStringList logMessages()
{
    // Anchored at the line start and including the blank after the time, so "2024-05-01 08:00:00
    // text" becomes "text" while a date inside a message survives.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    QStringList messages;
    // Dropping empty parts keeps the final line feed from adding an empty message; blank lines
    // inside a multi-line message disappear as well.
    const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        line.remove(stamp);
        messages << line;
    }
    return messages;
}

// Returns the ids in log order. For the kind "check" a line such as "[task check_0a1b2c3d] started
// kind=check" yields "check_0a1b2c3d". The kind goes into the pattern twice and unescaped, so it
// has to be free of regular expression characters.
inline QStringList taskIdsStarted(const QString &kind)
{
    QStringList ids;
    const QRegularExpression started(QStringLiteral("^\\[task (%1_[0-9a-f]{8})\\] started kind=%1$").arg(kind));
    for (const QString &message : logMessages()) {
        const QRegularExpressionMatch match = started.match(message);
        if (match.hasMatch())
            ids << match.captured(1);
    }
    return ids;
}

// A setting as the file holds it, read past the settings object and its pending writes; a null
// string when the row is not there.
inline QString storedSetting(const QString &key)
{
    QSqlQuery query(QSqlDatabase::database(SettingsDatabase::connectionName()));
    if (!query.prepare(QStringLiteral("SELECT value FROM app_settings WHERE key=?")))
        return QString();
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

// A JSON object from its compact text; the tests write their manifest fragments that way.
inline QJsonObject object(const QByteArray &json)
{
    // Text that does not parse, or whose top level is not an object, gives an empty object without
    // any message, so a typing error in a fragment shows up only as missing members.
    return QJsonDocument::fromJson(json).object();
}

// Members of `extra` replace those of `base`.
inline QJsonObject merged(QJsonObject base, const QJsonObject &extra)
{
    // The merge is shallow: a nested object is replaced whole. Merging {"runtime":{"version":"2"}}
    // over a runtime that also has a setupUrl drops the setupUrl. The caller's base is untouched,
    // since the parameter is a copy.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// The installation, the project, the offline folders and the update server of one test.
class FlowInstallation
{
public:
    FlowInstallation()
        : m_key(TestKeys::makeRsaKey())
    {
    }

    bool setUp(QString *error)
    {
        if (!m_sandbox.isValid() || !m_dir.isValid() || m_key.privatePem.isEmpty()) {
            *error = QStringLiteral("sandbox, temporary folder or test key missing");
            return false;
        }
        if (!m_server.start(error))
            return false;
        m_closedPort = HttpsTestServer::refusedPort();

        // A stand-in for PowerShell, so the fallback after a failed https request is under control.
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QString standin = bin + QLatin1Char('/') + QLatin1String(TestSupport::kPowerShellName);
        QFile::remove(standin);
        if (!QFile::copy(QStringLiteral(VANTREL_POWERSHELL_STANDIN), standin)) {
            *error = QStringLiteral("cannot copy the PowerShell stand-in");
            return false;
        }
        QFile::setPermissions(standin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = QFile::encodeName(bin) + QDir::listSeparator().toLatin1() + qgetenv("PATH");
        return true;
    }

    // Every test starts from the same installation: key, no versions, no offline folders, the
    // server answering nothing, the environment naming it.
    void reset()
    {
        QFile::remove(AppPaths::launcherLogPath());
        const QString app = TestSupport::Sandbox::appDir();
        QDir(app + QStringLiteral("/config")).removeRecursively();
        QDir(app + QStringLiteral("/plugins")).removeRecursively();
        QDir().mkpath(app + QStringLiteral("/plugins"));
        QDir(TestSupport::Sandbox::userDir()).removeRecursively();
        QDir().mkpath(TestSupport::Sandbox::userDir() + QStringLiteral("/projects"));
        QDir(m_dir.filePath(QStringLiteral("roots"))).removeRecursively();
        QDir(AppPaths::dataDir() + QStringLiteral("/update")).removeRecursively();
        TestSupport::writeFile(app + QStringLiteral("/config/update.pub"), m_key.publicPem);

        qputenv("PATH", m_path);
        qunsetenv("WINDIR");
        qputenv("STANDIN_EXIT", "1");
        qputenv("STANDIN_BODY", "none");
        qputenv("STANDIN_LOG", QFile::encodeName(standinLog()));
        QFile::remove(standinLog());
        qunsetenv("STANDIN_SLEEP");
        m_roots.clear();
        m_host = serverHost();
        m_caFile = m_server.caCertificatePath();
        apply();
        if (SettingsDatabase::instance().open()) {
            SettingsDatabase::instance().setValue(QStringLiteral("update/server_host"), QString());
            SettingsDatabase::instance().setValue(QStringLiteral("update/online_skipped_version_fingerprint"), QString());
            SettingsDatabase::instance().setValue(QStringLiteral("update/online_skipped_at"), QString());
            SettingsDatabase::instance().setValue(QStringLiteral("update/manifest_published_seen"), QString());
            SettingsDatabase::instance().setValue(QStringLiteral("update/manifest_max_age_days"), QString());
        }
        TestResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = "no manifest";
        m_server.setResponse(manifestPath(), missing);
    }

    HttpsTestServer &server() { return m_server; }
    static QString manifestPath() { return QStringLiteral("/Vantrelr/Update/manifest.json"); }
    QString serverHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.httpsUrl(QString()).port()); }
    QString closedHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_closedPort); }
    QString manifestUrl() const { return m_server.httpsUrl(manifestPath()).toString(); }
    QString standinLog() const { return m_dir.filePath(QStringLiteral("standin.log")); }
    QString rootsDir() const { return m_dir.filePath(QStringLiteral("roots")); }
    void apply()
    {
        ::Installation installation = ::Installation::fromEnvironment(TestSupport::Sandbox::appDir());
        installation.setUpdateRoots(m_roots);
        installation.setUpdateHostOverride(m_host);
        installation.setUpdateCaFile(m_caFile);
        AppPaths::setInstallation(installation);
        AppPaths::ensureLayout();
        setUpdateCaFile(m_caFile);
    }

    // The folder above the executable's, which the installation's bin folder is in.
    static QString installDir() { return QDir::cleanPath(TestSupport::Sandbox::appDir() + QStringLiteral("/..")); }

    // Stores how many requests there were instead of emptying the server's list, so
    // requestedPaths() still shows the older ones.
    void clearRequests() { m_requestsBefore = m_server.requestedPaths().size(); }
    bool serverAskedSinceClear() const
    {
        // With three requests before the mark, mid(3) starts at the fourth. If nothing came since,
        // the rest is empty and the answer is false.
        return m_server.requestedPaths().mid(m_requestsBefore).contains(manifestPath());
    }

    // The manifest text with its signature; `tamper` changes a signed member after signing.
    QByteArray sign(const QJsonObject &manifest, bool tamper = false) const
    {
        const QByteArray text = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
        const QByteArray signature =
            signRsaSha256(m_key.privatePem, canonicalManifestText(QString::fromUtf8(text)).toUtf8()).valueOr(QByteArray());
        QJsonObject signedManifest = manifest;
        signedManifest.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
        if (tamper)
            signedManifest.insert(QStringLiteral("publishedAt"), QStringLiteral("changed after signing"));
        return QJsonDocument(signedManifest).toJson(QJsonDocument::Indented);
    }

    static QJsonObject baseManifest()
    {
        return object(R"({"schemaVersion":1,"publishedAt":"2024-05-01"})");
    }

    void serve(const QByteArray &manifestText)
    {
        TestResponse response;
        response.body = manifestText;
        m_server.setResponse(manifestPath(), response);
    }

    void serve(const TestResponse &response) { m_server.setResponse(manifestPath(), response); }

    // An offline package below rootsDir()/<name>: VantrelrUpdate/manifest.json and the listed files.
    QString writeOfflinePackage(const QString &name, const QByteArray &manifestText,
                                const QStringList &files = QStringList()) const
    {
        const QString folder = rootsDir() + QLatin1Char('/') + name + QStringLiteral("/VantrelrUpdate");
        QDir().mkpath(folder);
        TestSupport::writeFile(folder + QStringLiteral("/manifest.json"), manifestText);
        // Each file holds "package " and its own name, for example "package R.exe", so a test can
        // work out the expected hash without reading it.
        for (const QString &file : files)
            TestSupport::writeFile(folder + QLatin1Char('/') + file, "package " + file.toUtf8());
        return folder;
    }

    void setRoots(const QStringList &names)
    {
        m_roots.clear();
        for (const QString &name : names)
            m_roots << rootsDir() + QLatin1Char('/') + name;
        apply();
    }

    // The update server a technician would name for this machine; empty names none.
    void setHost(const QString &host)
    {
        m_host = host;
        apply();
    }

    void setCaFile(const QString &path)
    {
        m_caFile = path;
        apply();
    }

    // The installation of the run as the launcher builds it at start, with this test's update
    // roots, server and CA; what controllers and tasks started from now on use.
    ::Installation installation() const { return AppPaths::installation(); }

    // The components most rows start from: runtime, launcher and editor 1.4.0, Python tools 3.0.0.
    static constexpr const char *kBaseVersions =
        R"({"runtimePackageVersion":"1.4.0","launcherPackageVersion":"1.4.0",)"
        R"("editorPackageVersion":"1.4.0","pythonToolsPackageVersion":"3.0.0"})";

    // The demo project 1.0.2 and the base versions installed; the project's path.
    static QString writeStartingPoint()
    {
        setInstalledVersions(kBaseVersions);
        return writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"), QStringLiteral("demo"),
                            QStringLiteral("1.0.2"));
    }

    // config/release_version.json beside the executable: what the installed components are.
    static void setInstalledVersions(const QByteArray &json)
    {
        // Empty text removes the file, which is the state reset() leaves. Other text is written as
        // it stands, so malformed JSON can be tried too.
        const QString path = TestSupport::Sandbox::appDir() + QStringLiteral("/config/release_version.json");
        if (json.isEmpty())
            QFile::remove(path);
        else
            TestSupport::writeFile(path, json);
    }

    // A project below USER/projects; an empty name leaves out project.name, an empty version
    // leaves out project.version.
    static QString writeProject(const QString &folder, const QString &fileName, const QString &name,
                                const QString &version)
    {
        const QString path = TestSupport::Sandbox::userDir() + QStringLiteral("/projects/") + folder + QLatin1Char('/')
            + fileName;
        QJsonObject project{{QStringLiteral("displayName"), fileName},
                            {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T08:00:00")}};
        if (!name.isEmpty())
            project.insert(QStringLiteral("name"), name);
        if (!version.isEmpty())
            project.insert(QStringLiteral("version"), version);
        const QJsonObject root{
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("project"), project},
            {QStringLiteral("scripts"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("main")},
                                                               {QStringLiteral("path"), QStringLiteral("main.ys")},
                                                               {QStringLiteral("role"), QStringLiteral("main")}}}},
            {QStringLiteral("tasks"),
             QJsonObject{{QStringLiteral("main"), QJsonObject{{QStringLiteral("entryScriptId"), QStringLiteral("main")}}}}},
        };
        TestSupport::writeFile(path, QJsonDocument(root).toJson());
        // The script is empty but present, so the path named in the scripts array leads to an
        // existing file.
        TestSupport::writeFile(QFileInfo(path).absolutePath() + QStringLiteral("/main.ys"), QByteArray());
        return QFileInfo(path).absoluteFilePath();
    }

private:
    TestSupport::Sandbox m_sandbox;
    QTemporaryDir m_dir;
    TestKeys::KeyPair m_key;
    HttpsTestServer m_server;
    quint16 m_closedPort = 0;
    QByteArray m_path;
    int m_requestsBefore = 0;
    QStringList m_roots;
    QString m_host;
    QString m_caFile;
};

// Waits until the check that `service` runs or has queued is over: one was started (its line is in
// the log) and the controller has taken over its end.
inline bool waitForCheck(LauncherService &service, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!service.isUpdateTaskActive() && !taskIdsStarted(QStringLiteral("check")).isEmpty())
            return true;
        QTest::qWait(10);
    }
    return false;
}

// A clock the test moves by hand, for the controller's repair-mode throttle.
struct TestClock
{
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch();

    void attach(LauncherService &service)
    {
        service.setClock([this] { return nowMs; });
    }
};

} // namespace UpdateFlow
