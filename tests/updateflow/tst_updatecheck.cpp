#include "updateflowfixture.h"

#include "pefixture.h"
#include "update/trust/filehash.h"
#include "update/tasks/updatecheck.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(UpdateOutcome)

using namespace UpdateFlow;

namespace {

// Component records used across the tables.
const char kRuntime150[] = R"({"runtime":{"version":"1.5.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})";

// A project record for the demo project with its zip in the offline folder.
QJsonObject demoRecord(const QString &version, const QString &zip = QStringLiteral("demo_1.0.3.zip"))
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("demo")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("zipUrl"), zip},
                       {QStringLiteral("zipSha256"), QStringLiteral("ab")}};
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void manifestSources_data();
    void manifestSources();
    void evaluation_data();
    void evaluation();
    void projectMatching_data();
    void projectMatching();
    void warnings_data();
    void warnings();
    void cancelDuringCheck_data();
    void cancelDuringCheck();
    void cancelledBeforeStart_data();
    void cancelledBeforeStart();
    void resultState_data();
    void resultState();
    void repairModeThrottle_data();
    void repairModeThrottle();
    void projectChangedDuringCheck();

private:
    QString expand(QString text) const;

    FlowInstallation m_install;
    QString m_project;
};

void TestUpdateCheck::initTestCase()
{
    QString error;
    QVERIFY2(m_install.setUp(&error), qPrintable(error));
}

void TestUpdateCheck::init()
{
    m_install.reset();
    m_project = FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"),
                                           QStringLiteral("demo"), QStringLiteral("1.0.2"));
    FlowInstallation::setInstalledVersions(R"({"runtimePackageVersion":"1.4.0","launcherPackageVersion":"1.4.0",)"
                                       R"("editorPackageVersion":"1.4.0","pythonToolsPackageVersion":"3.0.0"})");
    QVERIFY(AppPaths::updatePublicKeyPath().startsWith(TestSupport::Sandbox::appDir()));
}

QString TestUpdateCheck::expand(QString text) const
{
    text.replace(QStringLiteral("{url}"), m_install.manifestUrl());
    text.replace(QStringLiteral("{roots}"), m_install.rootsDir());
    text.replace(QStringLiteral("{server}"), m_install.serverHost());
    text.replace(QStringLiteral("{closed}"), m_install.closedHost());
    text.replace(QStringLiteral("{project}"), m_project);
    text.replace(QStringLiteral("{app}"), TestSupport::Sandbox::appDir());
    text.replace(QStringLiteral("{install}"), FlowInstallation::installDir());
    return text;
}

// Where the manifest comes from, which one wins, and what each failure of a source says.
void TestUpdateCheck::manifestSources_data()
{
    QTest::addColumn<QStringList>("offline"); // root:kind with kind valid, broken, empty, fifo or none
    QTest::addColumn<QString>("served");      // valid, broken, empty, bom-only or missing
    QTest::addColumn<QString>("envHost");     // VANTREL_UPDATE_HOST; "-" unset
    QTest::addColumn<QString>("settingHost"); // update/server_host
    QTest::addColumn<QString>("caFile");      // VANTREL_UPDATE_CA; "-" unset
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("serverAsked");
    QTest::addColumn<QString>("message");     // the offer or the status text must contain it
    QTest::addColumn<QString>("logLine");     // a log line that must be there (prefix)

    const QString server = QStringLiteral("{server}");
    const QString ca = QStringLiteral("{ca}");
    const int usb = LauncherState::UsbBanner;
    const int online = LauncherState::OnlineBanner;
    const int none = LauncherState::None;

    QTest::newRow("offline-package-first") << QStringList{"a:valid"} << "valid" << server << "" << ca << usb << false
                                           << "已验证的更新可用（来源：{roots}/a/VantrelrUpdate/manifest.json）。"
                                           << "已读取 U 盘 manifest：{roots}/a/VantrelrUpdate/manifest.json（file_sha256={digest}）";
    // Anyone who can write a volume could freeze updates with junk: a refused manifest is passed over.
    QTest::newRow("offline-rejected-falls-through")
        << QStringList{"a:broken"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    QTest::newRow("offline-rejected-next-root-used")
        << QStringList{"a:broken", "b:valid"} << "valid" << server << "" << ca << usb << false
        << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    QTest::newRow("offline-junk-falls-through")
        << QStringList{"a:junk"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (";
    // Nothing else serves either: the operator still learns why the stick was refused.
    QTest::newRow("offline-rejected-online-missing")
        << QStringList{"a:broken"} << "missing" << server << "" << ca << none << true
        << "（source={roots}/a/VantrelrUpdate/manifest.json）。将继续使用当前版本。\n在线更新不可用（"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    QTest::newRow("offline-empty-falls-through")
        << QStringList{"a:empty"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 无法读取，尝试在线更新：{roots}/a/VantrelrUpdate/manifest.json ()";
    // Held to the cap of a fetched manifest: refused unread, the check goes on online.
    QTest::newRow("offline-too-large-falls-through")
        << QStringList{"a:too-large"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 无法读取，尝试在线更新：{roots}/a/VantrelrUpdate/manifest.json (file too large: "
           "{roots}/a/VantrelrUpdate/manifest.json (more than 4194304 bytes))";
    QTest::newRow("later-root-searched") << QStringList{"a:none", "b:valid"} << "valid" << server << "" << ca << usb
                                         << false << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
                                         << "已读取 U 盘 manifest：{roots}/b/VantrelrUpdate/manifest.json";
    // A pipe in place of the manifest would block the check for good; it is no manifest, and the log says so.
    QTest::newRow("fifo-in-root-skipped") << QStringList{"a:fifo", "b:valid"} << "valid" << server << "" << ca << usb
                                          << false << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
                                          << "offline manifest skipped: not a regular file: "
                                             "{roots}/a/VantrelrUpdate/manifest.json";
    QTest::newRow("online-manifest") << QStringList() << "valid" << server << "" << ca << online << true
                                     << "发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。"
                                     << "已读取在线 manifest：{url}";
    QTest::newRow("online-rejected") << QStringList() << "broken" << server << "" << ca << none << true
                                     << "（source={url}）。将继续使用当前版本。" << "更新被拒绝：the signature does not match the manifest (key update.pub); RSA signature verification failed";
    QTest::newRow("no-server-configured")
        << QStringList() << "valid" << "-" << "" << ca << none << false
        << "在线更新不可用（no update server configured (set update/server_host or VANTREL_UPDATE_HOST)）。"
           "可使用 U 盘更新：VantrelrUpdate/manifest.json。"
        << "在线更新不可用（no update server configured";
    QTest::newRow("host-from-settings") << QStringList() << "valid" << "-" << server << ca << online << true
                                        << "已验证的更新可用（来源：{url}）。" << "已读取在线 manifest：{url}";
    QTest::newRow("environment-over-settings") << QStringList() << "valid" << server << "{closed}" << ca << online
                                               << true << "已验证的更新可用（来源：{url}）。" << "已读取在线 manifest：{url}";
    QTest::newRow("host-with-path-refused")
        << QStringList() << "valid" << "{server}/other?x=1" << "" << ca << none << false
        << "在线更新不可用（update server host is invalid: {server}/other?x=1 (expected host or host:port)）。"
        << "在线更新不可用（update server host is invalid";
    QTest::newRow("manifest-missing-on-server") << QStringList() << "missing" << server << "" << ca << none << true
                                                << "(HTTP 404) URL: {url}）。可使用 U 盘更新：VantrelrUpdate/manifest.json。"
                                                << "在线更新不可用（";
    QTest::newRow("online-manifest-empty") << QStringList() << "empty" << server << "" << ca << none << true
                                           << "在线更新不可用（empty response body (HTTP 200) from {url}）。"
                                           << "在线更新不可用（empty response body";
    QTest::newRow("online-manifest-without-text") << QStringList() << "bom-only" << server << "" << ca << none << true
                                                  << "未找到更新 manifest，将继续使用当前版本。"
                                                  << "已读取在线 manifest：{url}";
    QTest::newRow("site-ca-not-trusted") << QStringList() << "valid" << server << "" << "-" << none << false
                                         << "在线更新不可用（" << "在线更新不可用（";
    QTest::newRow("site-ca-file-unreadable")
        << QStringList() << "valid" << server << "" << "{roots}/missing-ca.pem" << none << false
        << "在线更新不可用（VANTREL_UPDATE_CA: unable to read {roots}/missing-ca.pem" << "在线更新不可用（VANTREL_UPDATE_CA";
}

void TestUpdateCheck::manifestSources()
{
    QFETCH(QStringList, offline);
    QFETCH(QString, served);
    QFETCH(QString, envHost);
    QFETCH(QString, settingHost);
    QFETCH(QString, caFile);
    QFETCH(int, mode);
    QFETCH(bool, serverAsked);
    QFETCH(QString, message);
    QFETCH(QString, logLine);

    const QJsonObject offer = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    QStringList roots;
    QString digest;
    for (const QString &entry : offline) {
        const QString root = entry.section(QLatin1Char(':'), 0, 0);
        const QString kind = entry.section(QLatin1Char(':'), 1);
        roots << root;
        if (kind == QLatin1String("none"))
            continue;
        if (kind == QLatin1String("fifo")) {
            const QString manifest = m_install.writeOfflinePackage(root, QByteArray(), {}) + "/manifest.json";
            QFile::remove(manifest);
            if (!TestSupport::hasFifos())
                QSKIP("Windows has no FIFOs");
            QVERIFY(TestSupport::makeFifo(manifest));
            continue;
        }
        QByteArray text = kind == QLatin1String("valid") || kind == QLatin1String("too-large") ? m_install.sign(offer)
                        : kind == QLatin1String("broken")                                     ? m_install.sign(offer, true)
                        : kind == QLatin1String("junk")                                       ? QByteArray("\x01junk{")
                                                                                              : QByteArray();
        if (kind == QLatin1String("too-large"))
            text.append(QByteArray(4 * 1024 * 1024 + 1 - text.size(), ' '));
        const QString folder = m_install.writeOfflinePackage(root, text, {QStringLiteral("Runtime_Setup.exe")});
        digest = sha256OfFile(folder + QStringLiteral("/manifest.json")).valueOr(QString());
    }
    if (!roots.isEmpty())
        m_install.setRoots(roots);

    if (served == QLatin1String("valid"))
        m_install.serve(m_install.sign(offer));
    else if (served == QLatin1String("broken"))
        m_install.serve(m_install.sign(offer, true));
    else if (served == QLatin1String("empty"))
        m_install.serve(QByteArray());
    else if (served == QLatin1String("bom-only"))
        m_install.serve(QByteArray("\xEF\xBB\xBF"));

    m_install.setHost(envHost == QLatin1String("-") ? QString() : expand(envHost));
    m_install.setCaFile(caFile == QLatin1String("-")      ? QString()
                        : caFile == QLatin1String("{ca}") ? m_install.server().caCertificatePath()
                                                          : expand(caFile));
    m_install.clearRequests();

    LauncherService service;
    service.initialize();
    SettingsDatabase::instance().setValue(QStringLiteral("update/server_host"), expand(settingHost));
    service.setProjectPath(m_project);
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    QSignalSpy suggestions(&service, &LauncherService::updateSuggestionReady);
    service.start();
    QVERIFY(waitForCheck(service));

    QCOMPARE(int(service.updatePromptMode()), mode);
    QCOMPARE(m_install.serverAskedSinceClear(), serverAsked);
    const bool offered = mode != LauncherState::None;
    QCOMPARE(service.isUpdateAvailable(), offered);
    QCOMPARE(service.isUsbUpdate(), mode == LauncherState::UsbBanner);
    const QString shown = offered ? service.updateSummary() : service.statusText();
    QVERIFY2(shown.contains(expand(message)), qPrintable(shown));
    if (offered) {
        QCOMPARE(suggestions.count(), 1);
        QCOMPARE(service.state(), LauncherState::RepairMode);
    } else {
        QCOMPARE(service.state(), LauncherState::Countdown);
    }

    // The task journal: one start, the progress of the start, the phase line with the outcome.
    const QStringList ids = taskIdsStarted(QStringLiteral("check"));
    QCOMPARE(ids.size(), 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(TestSupport::progressTaskOf(progress.first()), ids.first());
    QCOMPARE(TestSupport::progressOf(progress.first()),
             UpdateTaskProgress(UpdateTaskProgress::Phase::Check, UpdateTaskProgress::Detail::FetchManifest));
    const QStringList messages = logMessages();
    QVERIFY2(messages.indexOf(QRegularExpression(QStringLiteral("^\\[task %1\\] phase=check elapsedMs=\\d+ %2$")
                                                     .arg(ids.first(), offered ? QStringLiteral("found")
                                                                               : QStringLiteral("none"))))
                 >= 0,
             qPrintable(messages.join(QLatin1Char('\n'))));
    const QString expectedLog = expand(logLine).replace(QStringLiteral("{digest}"), digest);
    bool logged = false;
    for (const QString &line : messages)
        logged = logged || line.startsWith(expectedLog);
    QVERIFY2(logged, qPrintable(expectedLog + QStringLiteral("\n--- log:\n") + messages.join(QLatin1Char('\n'))));
}

// What the evaluation offers for components and the project, and the reason when it does not.
void TestUpdateCheck::evaluation_data()
{
    QTest::addColumn<QByteArray>("extra");       // manifest members over the base manifest
    QTest::addColumn<QByteArray>("installed");   // release_version.json; empty for none
    QTest::addColumn<QString>("projectVersion"); // project.version of the current project
    QTest::addColumn<QStringList>("files");      // files of the offline package
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("line");           // lines of the check's message
    QTest::addColumn<QString>("logLine");        // a line of the log; empty for none

    const QByteArray installed = R"({"runtimePackageVersion":"1.4.0","launcherPackageVersion":"1.4.0",)"
                                 R"("editorPackageVersion":"1.4.0","pythonToolsPackageVersion":"3.0.0"})";
    const QStringList runtimeSetup{QStringLiteral("Runtime_Setup.exe")};
    const QStringList zip{QStringLiteral("demo_1.0.3.zip")};

    QTest::newRow("component-newer") << QByteArray(kRuntime150) << installed << "1.0.2" << runtimeSetup << true
                                     << "可更新项：Runtime -> 1.5.0" << "";
    QTest::newRow("component-equal-not-offered")
        << QByteArray(R"({"runtime":{"version":"1.4.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << runtimeSetup << false << "Runtime：目标版本 1.4.0 不高于当前版本 1.4.0。" << "";
    QTest::newRow("component-version-from-installer-name")
        << QByteArray(R"({"editor":{"version":"1.2","setupUrl":"pkg/Editor_Setup_1.6.0.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"pkg/Editor_Setup_1.6.0.exe"} << true << "可更新项：Editor -> 1.6.0" << "";
    QTest::newRow("component-without-target-version")
        << QByteArray(R"({"runtime":{"version":"2.1","setupUrl":"Setup.exe","setupSha256":"aa"}})") << installed
        << "1.0.2" << QStringList{"Setup.exe"} << false
        << "Runtime：Runtime 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。" << "";
    QTest::newRow("component-below-min-version")
        << QByteArray(R"({"launcher":{"version":"2.0.0","minVersion":"1.5.0","setupUrl":"L.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"L.exe"} << false
        << "Launcher：当前版本 1.4.0 低于该更新包最小可更新版本 1.5.0。" << "";
    // The version member is outside the signature: relabelling an old installer must not offer it.
    QTest::newRow("component-relabelled-version-refused")
        << QByteArray(R"({"runtime":{"version":"9.9.9","setupUrl":"Runtime_Setup_1.3.0.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"Runtime_Setup_1.3.0.exe"} << false
        << "Runtime：Runtime 的版本与签名内容不符（version 9.9.9 differs from 1.3.0 in the signed setupUrl "
           "Runtime_Setup_1.3.0.exe），不提供此更新。"
        << "Component runtime not offered: version 9.9.9 differs from 1.3.0 in the signed setupUrl "
           "Runtime_Setup_1.3.0.exe";
    QTest::newRow("component-version-below-signed-min-version")
        << QByteArray(R"({"editor":{"version":"1.5.0","minVersion":"1.6.0","setupUrl":"E.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"E.exe"} << false
        << "Editor：Editor 的版本与签名内容不符（version 1.5.0 is below the signed minVersion 1.6.0），不提供此更新。"
        << "Component editor not offered: version 1.5.0 is below the signed minVersion 1.6.0";
    QTest::newRow("component-version-agrees-with-installer-name")
        << QByteArray(R"({"editor":{"version":"v1.6.0","setupUrl":"Editor_1.6.0.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"Editor_1.6.0.exe"} << true << "可更新项：Editor -> 1.6.0" << "";
    QTest::newRow("component-unknown-installed")
        << QByteArray(R"({"editor":{"version":"2.0.0","setupUrl":"E.exe","setupSha256":"aa"}})") << QByteArray()
        << "1.0.2" << QStringList{"E.exe"} << true << "可更新项：Editor -> 2.0.0" << "";
    QTest::newRow("component-without-setup-url")
        << QByteArray(R"({"launcher":{"version":"2.0.0","setupUrl":"  "}})") << installed << "1.0.2" << QStringList()
        << false << "Launcher：Launcher 未提供 setupUrl。" << "";
    QTest::newRow("component-installer-missing")
        << QByteArray(R"({"pythonTools":{"version":"3.1.0","setupUrl":"py/Python_3.1.0.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList() << false
        << "Python 工具：Python 工具 安装包缺失：{package}/py/Python_3.1.0.exe" << "";
    QTest::newRow("project-newer") << QByteArray() << installed << "1.0.2" << zip << true
                                   << "当前项目版本：1.0.2（{project}）\n可更新项：Project -> 1.0.3"
                                   << "Project version check: local=1.0.2 remote=1.0.3 compare=-1 path={project}";
    QTest::newRow("project-equal-not-offered")
        << QByteArray() << installed << "1.0.3" << zip << false << "项目：当前项目版本 1.0.3 已不低于更新版本 1.0.3。"
        << "Project version check: local=1.0.3 remote=1.0.3 compare=0 path={project}";
    QTest::newRow("project-newer-locally")
        << QByteArray() << installed << "v1.1.0" << zip << false << "项目：当前项目版本 1.1.0 已不低于更新版本 1.0.3。"
        << "Project version check: local=1.1.0 remote=1.0.3 compare=1 path={project}";
    QTest::newRow("project-version-with-placeholder")
        << QByteArray() << installed << "1.0%4" << zip << true << "可更新项：Project -> 1.0.3"
        << "Project version check: local=1.0%4 remote=1.0.3 compare=-1 path={project}";
    QTest::newRow("project-version-unreadable") << QByteArray() << installed << "" << zip << true
                                                << "可更新项：Project -> 1.0.3"
                                                << "Project version check: local version unreadable, path={project}";
    // A signed record without a version could be any release, an older one included.
    QTest::newRow("project-record-without-version")
        << QByteArray(R"({"projects":[{"name":"demo","version":"","zipUrl":"demo_1.0.3.zip","zipSha256":"ab"}]})")
        << installed << "1.1.0" << zip << false << "项目：项目记录的版本“”无法识别，不提供此更新。"
        << "Project version check: remote version \"\" unreadable, not offered, path={project}";
    QTest::newRow("project-record-version-not-numeric")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.3-rc","zipUrl":"demo_1.0.3.zip","zipSha256":"ab"}]})")
        << installed << "1.0.2" << zip << false << "项目：项目记录的版本“1.0.3-rc”无法识别，不提供此更新。"
        << "Project version check: remote version \"1.0.3-rc\" unreadable, not offered, path={project}";
    QTest::newRow("unversioned-project-record-without-version")
        << QByteArray(R"({"projects":[{"name":"demo","version":" ","zipUrl":"demo_1.0.3.zip","zipSha256":"ab"}]})")
        << installed << "" << zip << false << "项目：项目记录的版本“”无法识别，不提供此更新。"
        << "Project version check: remote version \"\" unreadable, not offered, path={project}";
    QTest::newRow("project-without-zip-url")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.3","zipUrl":" ","zipSha256":"ab"}]})")
        << installed << "1.0.2" << zip << false << "项目：项目记录缺少 zipUrl。" << "";
    QTest::newRow("project-without-zip-hash")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.3","zipUrl":"demo_1.0.3.zip"}]})") << installed
        << "1.0.2" << zip << false << "项目：项目记录缺少 zipSha256。" << "";
    QTest::newRow("project-package-missing") << QByteArray() << installed << "1.0.2" << QStringList() << false
                                             << "项目：项目更新包缺失：{package}/demo_1.0.3.zip" << "";
    // A pipe in place of a package is no package, and the log says why the item is not offered.
    QTest::newRow("project-package-not-a-file")
        << QByteArray() << installed << "1.0.2" << QStringList{"fifo:demo_1.0.3.zip"} << false
        << "项目：项目更新包缺失：{package}/demo_1.0.3.zip"
        << "update package skipped: not a regular file: {package}/demo_1.0.3.zip";
    QTest::newRow("component-installer-not-a-file")
        << QByteArray(R"({"pythonTools":{"version":"3.1.0","setupUrl":"Python_3.1.0.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"fifo:Python_3.1.0.exe"} << false
        << "Python 工具：Python 工具 安装包缺失：{package}/Python_3.1.0.exe"
        << "installer skipped: not a regular file: {package}/Python_3.1.0.exe";
    QTest::newRow("items-in-order")
        << QByteArray(R"({"pythonTools":{"version":"3.1.0","setupUrl":"P.exe","setupSha256":"aa"},)"
                      R"("runtime":{"version":"1.5.0","setupUrl":"R.exe","setupSha256":"aa"}})")
        << installed << "1.0.2" << QStringList{"P.exe", "R.exe", "demo_1.0.3.zip"} << true
        << "可更新项：Project -> 1.0.3, Runtime -> 1.5.0, Python 工具 -> 3.1.0" << "";
    QTest::newRow("nothing-newer-headline") << QByteArray() << installed << "1.0.3" << zip << false
                                            << "未检测到高于当前版本的可用更新。" << "";
}

void TestUpdateCheck::evaluation()
{
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, installed);
    QFETCH(QString, projectVersion);
    QFETCH(QStringList, files);
    QFETCH(bool, offered);
    QFETCH(QString, line);
    QFETCH(QString, logLine);

    m_project = FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"),
                                           QStringLiteral("demo"), projectVersion);
    FlowInstallation::setInstalledVersions(installed);
    QJsonObject manifest = FlowInstallation::baseManifest();
    manifest.insert(QStringLiteral("projects"), QJsonArray{demoRecord(QStringLiteral("1.0.3"))});
    manifest = merged(manifest, object(extra));
    QStringList regular;
    QStringList fifos;
    for (const QString &file : files) {
        if (file.startsWith(QLatin1String("fifo:")))
            fifos << file.mid(5);
        else
            regular << file;
    }
    const QString package = m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest), regular);
    m_install.setRoots({QStringLiteral("usb")});
    for (const QString &fifo : fifos) {
        if (!TestSupport::hasFifos())
            QSKIP("Windows has no FIFOs");
        QVERIFY(TestSupport::makeFifo(package + QLatin1Char('/') + fifo));
    }

    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QVERIFY(waitForCheck(service));

    QCOMPARE(service.isUpdateAvailable(), offered);
    const QString message = offered ? service.updateSummary() : service.statusText();
    const QStringList lines = message.split(QLatin1Char('\n'));
    for (const QString &wanted : expand(line).replace(QStringLiteral("{package}"), package).split(QLatin1Char('\n')))
        QVERIFY2(lines.contains(wanted), qPrintable(wanted + QStringLiteral("\n--- message:\n") + message));
    if (offered)
        QCOMPARE(lines.last(), QStringLiteral("检测到离线更新包，可在主界面选择「立即更新」或继续启动。"));
    else
        QCOMPARE(lines.first(), QStringLiteral("未检测到高于当前版本的可用更新。"));
    if (!logLine.isEmpty())
        QVERIFY2(logMessages().contains(expand(logLine).replace(QStringLiteral("{package}"), package)),
                 qPrintable(logText()));
}

// The project record that applies: by project name, by folder name, or demo for a demo copy.
void TestUpdateCheck::projectMatching_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("projectName"); // project.name; empty leaves it out
    QTest::addColumn<QByteArray>("projects");
    QTest::addColumn<QString>("line");

    const auto record = [](const char *name, const char *version) {
        return QByteArray(R"({"name":")") + name + R"(","version":")" + version
            + R"(","zipUrl":"p.zip","zipSha256":"ab"})";
    };
    const QByteArray lineA = "[" + record("linea", "2.0.0") + "]";

    QTest::newRow("project-name-any-case") << "LineA" << "LineA.yslib" << "LineA" << lineA << "可更新项：Project -> 2.0.0";
    QTest::newRow("folder-name") << "Cell-7" << "main.yslib" << "other" << QByteArray("[" + record("CELL-7", "2.0.0") + "]")
                                 << "可更新项：Project -> 2.0.0";
    QTest::newRow("demo-copy-by-folder-prefix") << "Demo-Line-2" << "line.yslib" << "line"
                                                << QByteArray("[" + record("demo", "2.0.0") + "]")
                                                << "可更新项：Project -> 2.0.0";
    QTest::newRow("name-falls-back-to-folder") << "Press" << "p.yslib" << "" << QByteArray("[" + record("press", "2.0.0") + "]")
                                               << "可更新项：Project -> 2.0.0";
    QTest::newRow("first-matching-record") << "LineA" << "LineA.yslib" << "LineA"
                                           << QByteArray("[" + record("other", "9.0.0") + "," + record("LINEA", "2.0.1")
                                                         + "," + record("linea", "2.0.2") + "]")
                                           << "可更新项：Project -> 2.0.1";
    QTest::newRow("no-matching-record") << "LineB" << "LineB.yslib" << "LineB" << lineA
                                        << "项目：未找到与当前项目匹配的项目记录（LineB）。";
    QTest::newRow("demo-record-needs-demo-folder") << "Line-demo" << "x.yslib" << "x"
                                                   << QByteArray("[" + record("demo", "2.0.0") + "]")
                                                   << "项目：未找到与当前项目匹配的项目记录（x）。";
    QTest::newRow("empty-record-name-never-matches") << "LineA" << "LineA.yslib" << ""
                                                     << QByteArray("[" + record("", "2.0.0") + "]")
                                                     << "项目：未找到与当前项目匹配的项目记录（LineA）。";
    QTest::newRow("projects-not-an-array") << "LineA" << "LineA.yslib" << "LineA" << QByteArray(R"({"name":"linea"})")
                                           << "项目：未找到与当前项目匹配的项目记录（LineA）。";
}

void TestUpdateCheck::projectMatching()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, projectName);
    QFETCH(QByteArray, projects);
    QFETCH(QString, line);

    m_project = FlowInstallation::writeProject(folder, fileName, projectName, QStringLiteral("1.0.0"));
    QJsonObject manifest = FlowInstallation::baseManifest();
    manifest.insert(QStringLiteral("projects"), QJsonDocument::fromJson("{\"p\":" + projects + "}").object().value(QStringLiteral("p")));
    m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest), {QStringLiteral("p.zip")});
    m_install.setRoots({QStringLiteral("usb")});

    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QVERIFY(waitForCheck(service));

    const bool offered = line.startsWith(QStringLiteral("可更新项"));
    QCOMPARE(service.isUpdateAvailable(), offered);
    const QString message = offered ? service.updateSummary() : service.statusText();
    QVERIFY2(message.split(QLatin1Char('\n')).contains(line), qPrintable(message));
    QCOMPARE(service.availableUpdateItems().project.available, offered);
}

// Runtime and plug-in warnings: they stand in the message and never block anything.
void TestUpdateCheck::warnings_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QStringList>("files"); // {app}/... or {install}/...; ":pe=a.b.c" gives a version resource
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QStringList>("expected"); // warning lines, in order
    QTest::addColumn<QString>("absent");       // a text that must not be in the message

    QTest::newRow("runtime-below-release-minimum")
        << QByteArray(R"({"runtime":{"version":"1.4.0","minVersion":"2.0.0","setupUrl":"R.exe","setupSha256":"aa"}})")
        << QStringList() << false << QStringList{"Runtime 版本 1.4.0 低于 manifest 要求 2.0.0（仅警告，不拦截）。"} << "";
    QTest::newRow("runtime-minimum-met")
        << QByteArray(R"({"runtime":{"version":"1.5.0","minVersion":"1.4.0","setupUrl":"R.exe","setupSha256":"aa"}})")
        << QStringList() << true << QStringList() << "仅警告";
    QTest::newRow("bin-plugin-looked-for-in-install-folder-first")
        << QByteArray(R"({"plugins":[{"id":"Vision","minVersion":"","path":".\\bin\\plugins\\x.dll"}]})")
        << QStringList() << false << QStringList{"插件 Vision 缺失：{install}/bin/plugins/x.dll（仅警告，不拦截）。"} << "";
    QTest::newRow("bin-plugin-found-in-install-folder")
        << QByteArray(R"({"plugins":[{"id":"Vision","path":"./././bin/x.dll"}]})")
        << QStringList{"{install}/bin/x.dll"} << false << QStringList() << "插件 Vision";
    QTest::newRow("bin-plugin-found-beside-executable")
        << QByteArray(R"({"plugins":[{"id":"Vision","path":"BIN/x.dll"}]})")
        << QStringList{"{app}/BIN/x.dll"} << false << QStringList() << "插件 Vision";
    QTest::newRow("plugin-older-than-required")
        << QByteArray(R"({"plugins":[{"id":"Io","minVersion":"2.0.0","path":"plugins/io.dll"}]})")
        << QStringList{"{app}/plugins/io.dll:pe=1.4.0"} << false
        << QStringList{"插件 Io 版本 1.4.0.0 低于 manifest 要求 2.0.0（仅警告，不拦截）。"} << "";
    QTest::newRow("plugin-new-enough")
        << QByteArray(R"({"plugins":[{"id":"Io","minVersion":"2.0.0","path":"plugins/io.dll"}]})")
        << QStringList{"{app}/plugins/io.dll:pe=2.0.1"} << false << QStringList() << "插件 Io";
    QTest::newRow("plugin-without-version-resource")
        << QByteArray(R"({"plugins":[{"id":"Io","minVersion":"2.0.0","path":"plugins/io.dll"}]})")
        << QStringList{"{app}/plugins/io.dll"} << false << QStringList() << "插件 Io";
    QTest::newRow("absolute-plugin-path-cleaned")
        << QByteArray(R"({"plugins":[{"id":"W","path":"{app}/sub/../plugins/w.dll"}]})") << QStringList() << false
        << QStringList{"插件 W 缺失：{app}/plugins/w.dll（仅警告，不拦截）。"} << "";
    QTest::newRow("plugin-without-path-skipped")
        << QByteArray(R"({"plugins":[{"id":"A","path":" "},{"id":"B","path":"plugins/b.dll"}]})") << QStringList()
        << false << QStringList{"插件 B 缺失：{app}/plugins/b.dll（仅警告，不拦截）。"} << "插件 A";
    QTest::newRow("plugins-not-an-array") << QByteArray(R"({"plugins":{"id":"A","path":"plugins/a.dll"}})")
                                          << QStringList() << false << QStringList() << "插件";
    QTest::newRow("warnings-follow-an-offer")
        << QByteArray(R"({"runtime":{"version":"1.5.0","minVersion":"1.6.0","setupUrl":"R.exe","setupSha256":"aa"},)"
                      R"("pythonTools":{"version":"3.1.0","setupUrl":"R.exe","setupSha256":"aa"},)"
                      R"("plugins":[{"id":"C","path":"plugins/c.dll"}]})")
        << QStringList() << true
        << QStringList{"Runtime 版本 1.4.0 低于 manifest 要求 1.6.0（仅警告，不拦截）。",
                       "插件 C 缺失：{app}/plugins/c.dll（仅警告，不拦截）。"}
        << "";
}

void TestUpdateCheck::warnings()
{
    QFETCH(QByteArray, extra);
    QFETCH(QStringList, files);
    QFETCH(bool, offered);
    QFETCH(QStringList, expected);
    QFETCH(QString, absent);

    QStringList written;
    const auto removeWritten = qScopeGuard([&written]() {
        for (const QString &path : qAsConst(written))
            QFile::remove(path);
    });
    for (const QString &entry : files) {
        const QString path = expand(entry.section(QStringLiteral(":pe="), 0, 0));
        written << path;
        const QStringList version = entry.section(QStringLiteral(":pe="), 1).split(QLatin1Char('.'));
        const QByteArray content = version.size() == 3
            ? PeFixture::withVersion(version.at(0).toUShort(), version.at(1).toUShort(), version.at(2).toUShort(), 0)
            : QByteArray("not an executable");
        QVERIFY(TestSupport::writeFile(path, content));
    }
    const QJsonObject manifest = merged(FlowInstallation::baseManifest(), object(expand(QString::fromUtf8(extra)).toUtf8()));
    m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest), {QStringLiteral("R.exe")});
    m_install.setRoots({QStringLiteral("usb")});

    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QVERIFY(waitForCheck(service));

    QCOMPARE(service.isUpdateAvailable(), offered);
    const QString message = offered ? service.updateSummary() : service.statusText();
    QStringList warningLines;
    for (const QString &line : message.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("（仅警告，不拦截）")))
            warningLines << line;
    }
    QStringList wanted;
    for (const QString &line : expected)
        wanted << expand(line);
    QCOMPARE(warningLines, wanted);
    if (!absent.isEmpty())
        QVERIFY2(!message.contains(absent), qPrintable(message));
    if (offered) // the offer ends with the prompt line, after the warnings
        QVERIFY(message.endsWith(QStringLiteral("检测到离线更新包，可在主界面选择「立即更新」或继续启动。")));
}

// Cancelling a running check: it ends as cancelled at the next point it looks at the flag.
void TestUpdateCheck::cancelDuringCheck_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("fromCountdown");

    QTest::newRow("while-fetching-in-repair-mode") << "fetch" << false;
    QTest::newRow("while-fetching-during-countdown") << "fetch" << true;
    QTest::newRow("during-download-fallback") << "fallback" << false;
}

void TestUpdateCheck::cancelDuringCheck()
{
    QFETCH(QString, where);
    QFETCH(bool, fromCountdown);

    const QJsonObject offer = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    if (where == QLatin1String("fetch")) {
        TestResponse hang;
        hang.hang = true;
        m_install.serve(hang);
        m_install.clearRequests();
    } else {
        // The request itself fails at once; the stand-in then delivers a valid manifest, slowly.
        m_install.setHost(m_install.closedHost());
        qputenv("STANDIN_EXIT", "200");
        qputenv("STANDIN_BODY", m_install.sign(offer));
        qputenv("STANDIN_SLEEP", "1");
    }

    LauncherService service;
    TestClock clock;
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    if (fromCountdown)
        service.start();
    else
        service.enterRepairMode();
    QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
    if (where == QLatin1String("fetch"))
        QTRY_VERIFY_WITH_TIMEOUT(m_install.serverAskedSinceClear(), 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_install.standinLog()), 5000);

    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    service.cancelUpdateTask();
    QCOMPARE(service.statusText(), QStringLiteral("正在取消更新任务…"));
    QVERIFY(waitForCheck(service));

    QCOMPARE(service.statusText(), QStringLiteral("更新检查已取消。"));
    QVERIFY(!service.isUpdateAvailable());
    QCOMPARE(service.updatePromptMode(), LauncherState::None);
    QCOMPARE(service.state(), fromCountdown ? LauncherState::Countdown : LauncherState::RepairMode);
    QVERIFY(!active.isEmpty());
    QCOMPARE(active.last().first().toBool(), false);

    const QStringList ids = taskIdsStarted(QStringLiteral("check"));
    QCOMPARE(ids.size(), 1);
    const QStringList messages = logMessages();
    const int cancelAt = messages.indexOf(QStringLiteral("[task %1] cancel requested by user").arg(ids.first()));
    const int phaseAt = messages.indexOf(
        QRegularExpression(QStringLiteral("^\\[task %1\\] phase=check elapsedMs=\\d+ none$").arg(ids.first())));
    QVERIFY2(cancelAt >= 0 && phaseAt > cancelAt, qPrintable(messages.join(QLatin1Char('\n'))));

    // A cancelled check found nothing out: the next request, past the throttle, checks again.
    clock.nowMs += 31000;
    if (fromCountdown)
        service.start();
    else
        service.enterRepairMode();
    QTRY_COMPARE_WITH_TIMEOUT(taskIdsStarted(QStringLiteral("check")).size(), 2, 5000);
    service.cancelUpdateTask();
    QVERIFY(waitForCheck(service));
}

// The flag already raised when the worker looks at it: nothing is fetched and nothing verified.
void TestUpdateCheck::cancelledBeforeStart_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("message");

    QTest::newRow("before-online-fetch") << false
                                         << "在线更新不可用（cancelled）。可使用 U 盘更新：VantrelrUpdate/manifest.json。";
    QTest::newRow("offline-before-verification") << true << "更新检查已取消。";
}

void TestUpdateCheck::cancelledBeforeStart()
{
    QFETCH(bool, offline);
    QFETCH(QString, message);

    const QByteArray text = m_install.sign(merged(FlowInstallation::baseManifest(), object(kRuntime150)));
    m_install.serve(text);
    if (offline) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), text, {QStringLiteral("Runtime_Setup.exe")});
        m_install.setRoots({QStringLiteral("usb")});
    }
    m_install.clearRequests();

    const CancelToken cancel;
    cancel.requestCancel();
    const UpdateCheckResult result = UpdateCheck::run(m_install.installation(), m_project, m_install.serverHost(),
                                                      ManifestFreshness(), cancel, UpdateTaskLink::logSink());

    QCOMPARE(result.outcome, UpdateOutcome::Cancelled);
    QVERIFY(!result.hasUpdate);
    QCOMPARE(result.message, message);
    QVERIFY(result.state.manifestText.isEmpty());
    QVERIFY(!m_install.serverAskedSinceClear());
}

// The result carries the manifest only when one was accepted, whether or not it offers anything.
void TestUpdateCheck::resultState_data()
{
    QTest::addColumn<QString>("offline"); // valid, broken or none
    QTest::addColumn<QString>("served");  // valid, broken or missing
    QTest::addColumn<QByteArray>("extra"); // manifest members over the base manifest
    QTest::addColumn<bool>("hasUpdate");
    QTest::addColumn<QString>("source");  // the state's source; empty for the empty state
    QTest::addColumn<UpdateOutcome>("outcome");

    const QByteArray offer(kRuntime150);
    const QByteArray nothingNewer(R"({"runtime":{"version":"1.4.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})");
    QTest::newRow("offline-offer") << "valid" << "missing" << offer << true
                                   << "{roots}/usb/VantrelrUpdate/manifest.json" << UpdateOutcome::Ok;
    QTest::newRow("offline-nothing-newer") << "valid" << "missing" << nothingNewer << false
                                           << "{roots}/usb/VantrelrUpdate/manifest.json" << UpdateOutcome::Ok;
    QTest::newRow("offline-rejected") << "broken" << "missing" << offer << false << "" << UpdateOutcome::Network;
    QTest::newRow("offline-rejected-online-offer") << "broken" << "valid" << offer << true << "{url}" << UpdateOutcome::Ok;
    QTest::newRow("online-offer") << "none" << "valid" << offer << true << "{url}" << UpdateOutcome::Ok;
    QTest::newRow("online-rejected") << "none" << "broken" << offer << false << "" << UpdateOutcome::Verify;
    QTest::newRow("online-unavailable") << "none" << "missing" << offer << false << "" << UpdateOutcome::Network;
}

void TestUpdateCheck::resultState()
{
    QFETCH(QString, offline);
    QFETCH(QString, served);
    QFETCH(QByteArray, extra);
    QFETCH(bool, hasUpdate);
    QFETCH(QString, source);
    QFETCH(UpdateOutcome, outcome);

    const QJsonObject manifest = merged(FlowInstallation::baseManifest(), object(extra));
    if (offline != QLatin1String("none")) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest, offline == QLatin1String("broken")),
                                      {QStringLiteral("Runtime_Setup.exe")});
        m_install.setRoots({QStringLiteral("usb")});
    }
    if (served != QLatin1String("missing"))
        m_install.serve(m_install.sign(manifest, served == QLatin1String("broken")));

    const UpdateCheckResult result = UpdateCheck::run(m_install.installation(), m_project, m_install.serverHost(),
                                                      ManifestFreshness(), CancelToken(), UpdateTaskLink::logSink());

    QCOMPARE(result.hasUpdate, hasUpdate);
    QCOMPARE(result.outcome, outcome);
    QVERIFY(!result.message.isEmpty());
    QCOMPARE(result.state.source, expand(source));
    QCOMPARE(result.state.manifestText.isEmpty(), source.isEmpty());
    QCOMPARE(result.state.fromUsb, source.startsWith(QStringLiteral("{roots}")));
    QCOMPARE(result.state.runtime.isEmpty(), source.isEmpty());
}

// Repair mode asks again only when the last check started 30 s ago or more; the countdown's
// request is never held back.
void TestUpdateCheck::repairModeThrottle_data()
{
    QTest::addColumn<qint64>("sinceLastStartMs");
    QTest::addColumn<bool>("viaRepairMode");
    QTest::addColumn<bool>("checksAgain");

    QTest::newRow("repair-mode-within-window") << qint64(29000) << true << false;
    QTest::newRow("repair-mode-after-window") << qint64(30000) << true << true;
    QTest::newRow("countdown-within-window") << qint64(1000) << false << true;
}

void TestUpdateCheck::repairModeThrottle()
{
    QFETCH(qint64, sinceLastStartMs);
    QFETCH(bool, viaRepairMode);
    QFETCH(bool, checksAgain);

    TestResponse hang;
    hang.hang = true;
    m_install.serve(hang);
    m_install.clearRequests();

    LauncherService service;
    TestClock clock;
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_install.serverAskedSinceClear(), 5000);
    service.cancelUpdateTask();
    QVERIFY(waitForCheck(service));
    QCOMPARE(service.state(), LauncherState::Countdown);

    // The next answer is an offer, so a second check would end with a banner.
    m_install.serve(m_install.sign(merged(FlowInstallation::baseManifest(), object(kRuntime150))));
    clock.nowMs += sinceLastStartMs;
    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    if (viaRepairMode)
        service.enterRepairMode();
    else
        service.start();
    if (checksAgain) {
        QVERIFY(active.wait(5000));
        QVERIFY(waitForCheck(service));
    } else {
        // The request had its turn (the throttle logs it) and started no task.
        QTRY_VERIFY_WITH_TIMEOUT(logMessages().contains(QStringLiteral("修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。")),
                                 5000);
        QVERIFY(!service.isUpdateTaskActive());
        QVERIFY(active.isEmpty());
    }

    const QString throttled = QStringLiteral("修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。");
    QCOMPARE(taskIdsStarted(QStringLiteral("check")).size(), checksAgain ? 2 : 1);
    QCOMPARE(logMessages().contains(throttled), !checksAgain);
    QCOMPARE(service.isUpdateAvailable(), checksAgain);
}

// A check that ends after another project was chosen evaluated the old one: its offer is not
// taken over, and the next request checks the chosen project.
void TestUpdateCheck::projectChangedDuringCheck()
{
    QJsonObject manifest = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    manifest.insert(QStringLiteral("projects"), QJsonArray{demoRecord(QStringLiteral("1.0.3"))});
    TestResponse slow;
    slow.body = m_install.sign(manifest);
    slow.delayMs = 500;
    m_install.serve(slow);
    const QString other = FlowInstallation::writeProject(QStringLiteral("LineB"), QStringLiteral("LineB.yslib"),
                                                     QStringLiteral("LineB"), QStringLiteral("1.0.0"));

    LauncherService service;
    TestClock clock;
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    service.enterRepairMode();
    QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
    service.setProjectPath(other);
    QVERIFY(waitForCheck(service));

    QVERIFY(!service.isUpdateAvailable());
    QCOMPARE(service.updatePromptMode(), LauncherState::None);
    QVERIFY(!service.availableUpdateItems().project.available);
    QVERIFY2(logMessages().contains(QStringLiteral("Update check result for %1 dropped: project changed to %2")
                                        .arg(m_project, other)),
             qPrintable(logText()));

    // The next request checks the chosen project, and its result is taken over this time.
    clock.nowMs += 31000;
    service.enterRepairMode();
    QTRY_COMPARE_WITH_TIMEOUT(taskIdsStarted(QStringLiteral("check")).size(), 2, 5000);
    QVERIFY(waitForCheck(service));
    QCOMPARE(logMessages().filter(QStringLiteral("Update check result for ")).size(), 1);
    QVERIFY(!service.availableUpdateItems().project.available);
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
