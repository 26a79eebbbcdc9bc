#include "updatecheckcase.h"

#include "pefixture.h"

#include <QScopeGuard>
#include <QtTest>

// What an accepted manifest offers: components and the project against what is installed, the
// project record that applies, and the warnings that never block.

using namespace UpdateFlow;

class TestUpdateEvaluation : public UpdateCheckCase
{
    Q_OBJECT

private slots:
    void evaluation_data();
    void evaluation();
    void projectMatching_data();
    void projectMatching();
    void warnings_data();
    void warnings();
};

// What the evaluation offers for components and the project, and the reason when it does not.
void TestUpdateEvaluation::evaluation_data()
{
    QTest::addColumn<QByteArray>("extra");       // manifest members over the base manifest
    QTest::addColumn<QByteArray>("installed");   // release_version.json; empty for none
    QTest::addColumn<QString>("projectVersion"); // project.version of the current project
    QTest::addColumn<QStringList>("files");      // files of the offline package
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("line");           // lines of the check's message
    QTest::addColumn<QString>("logLine");        // a line of the log; empty for none

    const QByteArray installed = FlowInstallation::kBaseVersions;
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

void TestUpdateEvaluation::evaluation()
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
void TestUpdateEvaluation::projectMatching_data()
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

void TestUpdateEvaluation::projectMatching()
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
void TestUpdateEvaluation::warnings_data()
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

void TestUpdateEvaluation::warnings()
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

QTEST_GUILESS_MAIN(TestUpdateEvaluation)
#include "tst_updateevaluation.moc"
