// vantrel-tool as a release gate: every command that validates refuses what a line's apply refuses,
// and its findings come in the forms CI systems read.

#include "../project/projectfixture.h"
#include "httpstestserver.h"
#include "testkeys.h"
#include "toolprocess.h"
#include "zipfixture.h"

#include "update/trust/filehash.h"
#include "update/tasks/projectapply.h"
#include "update/trust/trustedkeys.h"
#include "update/trust/manifestsignature.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestReleaseGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameVerdictAsTheApply_data();
    void sameVerdictAsTheApply();
    void findingFormats_data();
    void findingFormats();
    void installerNames_data();
    void installerNames();
    void publishRefusesOutInsideProject();
    void signingKeyKinds_data();
    void signingKeyKinds();
    void keygen();
    void emptyComponentRecordHasNoInstaller();
    void verifyWhatTheFleetFetches_data();
    void verifyWhatTheFleetFetches();
    void readOnlyCommandsCreateNothing();

private:
    int tool(const QStringList &args, QJsonObject *json, QByteArray *err = nullptr) const
    {
        return ToolProcess::run(QStringLiteral(VANTREL_TOOL), args, json, err);
    }
    QByteArray toolText(const QStringList &args, int *exitCode) const;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // An update folder holding `project` as a zip, with a manifest signed by the test key.
    bool writeUpdateFolder(const QString &folder, const ProjectFolder &project, const QJsonObject &extra = {}) const;

    QTemporaryDir m_dir;
};

void TestReleaseGate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(loadShippedFunctionLibrary());
    const TestKeys::KeyPair key = TestKeys::makeRsaKey();
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.key")), key.privatePem));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("update.pub")), key.publicPem));
}

QByteArray TestReleaseGate::toolText(const QStringList &args, int *exitCode) const
{
    QProcess process;
    process.start(QStringLiteral(VANTREL_TOOL), args);
    if (!process.waitForFinished(120000)) {
        *exitCode = -1;
        return QByteArray();
    }
    *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

bool TestReleaseGate::writeUpdateFolder(const QString &folder, const ProjectFolder &project,
                                        const QJsonObject &extra) const
{
    QList<ZipFixture::Entry> entries;
    QDirIterator it(project.root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        entries << ZipFixture::file(QDir(project.root()).relativeFilePath(file).toUtf8(), TestSupport::readFile(file));
    }
    const QString zip = folder + QStringLiteral("/line-a_1.0.0.zip");
    if (!QDir().mkpath(folder) || !ZipFixture::write(zip, entries))
        return false;
    QJsonObject manifest{{QStringLiteral("schemaVersion"), 1},
                         {QStringLiteral("publishedAt"), QStringLiteral("2027-01-01T00:00:00Z")},
                         {QStringLiteral("projects"),
                          QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("line-a")},
                                                 {QStringLiteral("version"), QStringLiteral("1.0.0")},
                                                 {QStringLiteral("zipUrl"), QStringLiteral("line-a_1.0.0.zip")},
                                                 {QStringLiteral("zipSha256"), sha256OfFile(zip).valueOr(QString())}}}}};
    for (auto member = extra.begin(); member != extra.end(); ++member)
        manifest.insert(member.key(), member.value());
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    if (!TestSupport::writeFile(manifestPath, QJsonDocument(manifest).toJson()))
        return false;
    QJsonObject json;
    return tool({QStringLiteral("sign-manifest"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                 manifestPath, manifestPath},
                &json)
        == 0;
}

void TestReleaseGate::sameVerdictAsTheApply_data()
{
    QTest::addColumn<QByteArray>("project"); // the project file's patch; "broken" for text that is no JSON
    QTest::addColumn<QVariantMap>("scripts");
    QTest::addColumn<bool>("accepted");     // what a line's apply says
    QTest::addColumn<bool>("aboutScripts"); // a finding of the cross-script analyses, which analyze runs too

    QTest::newRow("clean") << QByteArray() << QVariantMap() << true << false;
    QTest::newRow("naming-warning-only")
        << QByteArray() << QVariantMap{{"scripts/inspect.ys", QByteArray("global int area = 0\n")}} << true << false;
    QTest::newRow("import-cycle")
        << QByteArray()
        << QVariantMap{{"scripts/inspect.ys", QByteArray("import \"main.ys\";\nglobal int cam1_area = 0\n")}} << false
        << true;
    QTest::newRow("duplicate-global")
        << QByteArray()
        << QVariantMap{{"scripts/inspect.ys", QByteArray("global int cam1_area = 0\nglobal int cam1_count = 1\n")}}
        << false << true;
    QTest::newRow("cycle-and-duplicate")
        << QByteArray()
        << QVariantMap{{"scripts/inspect.ys", QByteArray("import \"main.ys\";\nglobal int cam1_count = 1\n")}}
        << false << true;
    QTest::newRow("registered-script-missing")
        << QByteArray(R"({"scripts": [{"id": "main", "path": "scripts/main.ys", "role": "main"},
                                      {"id": "inspect", "path": "scripts/gone.ys", "role": "sub"}]})")
        << QVariantMap() << false << false;
    QTest::newRow("schema-version") << QByteArray(R"({"schemaVersion": 2})") << QVariantMap() << false << false;
    QTest::newRow("not-json") << QByteArray("broken") << QVariantMap() << false << false;
}

// The table a release engineer relies on: the apply's verdict and every command's verdict, row by row.
void TestReleaseGate::sameVerdictAsTheApply()
{
    QFETCH(QByteArray, project);
    QFETCH(QVariantMap, scripts);
    QFETCH(bool, accepted);
    QFETCH(bool, aboutScripts);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts(scripts));
    QVERIFY(folder.writeProject(project == "broken" ? QByteArray("{\"schemaVersion\": 1,") : folder.projectText(project)));

    QString projectFile;
    QString message;
    QCOMPARE(ProjectApply::validateStagedProject(folder.root(), &projectFile, &message), accepted);

    QJsonObject json;
    const int expected = accepted ? 0 : 1;
    QCOMPARE(tool({QStringLiteral("validate"), folder.projectPath()}, &json), expected);
    QVERIFY(!json.value(QStringLiteral("functionLib")).toString().isEmpty());
    QCOMPARE(tool({QStringLiteral("precheck"), QStringLiteral("--skip-core-plugin"), folder.projectPath()}, &json),
             expected);
    QCOMPARE(json.value(QStringLiteral("ok")).toBool(), accepted);
    if (project != "broken") {
        const int analyzed = tool({QStringLiteral("analyze"), folder.projectPath()}, &json);
        QCOMPARE(analyzed, aboutScripts ? 1 : 0);
    }

    const QString tag = QLatin1String(QTest::currentDataTag());
    const QString description = path(QStringLiteral("release-%1.json").arg(tag));
    QVERIFY(TestSupport::writeFile(description, QJsonDocument(QJsonObject{
        {QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("line-a")},
                                                            {QStringLiteral("version"), QStringLiteral("1.0.0")},
                                                            {QStringLiteral("folder"), folder.root()}}}}}).toJson()));
    const QString out = path(QStringLiteral("published-%1").arg(tag));
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                   QStringLiteral("--out"), out, description},
                  &json),
             expected);
    QVERIFY(!json.value(QStringLiteral("ok")).toBool() || !json.value(QStringLiteral("functionLib")).isNull());

    // verify-update gets the zip the way a line would, packed by another tool.
    const QString update = path(QStringLiteral("update-%1").arg(tag));
    QVERIFY(writeUpdateFolder(update, folder));
    QCOMPARE(tool({QStringLiteral("verify-update"), QStringLiteral("--key"), path(QStringLiteral("update.pub")), update},
                  &json),
             expected);
}

void TestReleaseGate::findingFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("pattern"); // one line per finding must match it

    // The patterns CI systems match: a problem matcher for compiler output, GitHub's workflow commands.
    QTest::newRow("gcc") << "gcc" << R"(^(.+):(\d+):(\d+): (error|warning): (.+) \[([A-Za-z0-9]+)\]$)";
    QTest::newRow("github") << "github"
                            << R"(^::(error|warning) file=([^,]+)(,line=(\d+))?(,col=(\d+))?,title=([^:]+)::(.+)$)";
}

void TestReleaseGate::findingFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, pattern);

    const QRegularExpression matcher(pattern);
    const auto codesOf = [&](const QByteArray &text) {
        QStringList codes;
        // Text mode on Windows ends the lines in CR LF; CI runners read both.
        for (const QString &line : QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("\r?\n")),
                                                                  Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = matcher.match(line);
            if (!match.hasMatch())
                return QStringList{QStringLiteral("unmatched: ") + line};
            codes << (format == QLatin1String("gcc") ? match.captured(6) : match.captured(7));
        }
        return codes;
    };

    ProjectFolder folder;
    QVERIFY(folder.writeScripts({{"scripts/inspect.ys", QByteArray("import \"main.ys\";\nglobal int cam1_count = 1\n")}}));
    QVERIFY(folder.writeProject(folder.projectText()));
    int exitCode = 0;
    QByteArray text = toolText({QStringLiteral("validate"), QStringLiteral("--format"), format, folder.projectPath()},
                               &exitCode);
    QCOMPARE(exitCode, 1);
    QCOMPARE(codesOf(text), (QStringList{"YS404", "YS408"}));
    // The cycle's finding names its scripts; every finding names the script it is in.
    QVERIFY2(text.contains("scripts/main.ys -> scripts/inspect.ys -> scripts/main.ys")
                 || text.contains("scripts/inspect.ys -> scripts/main.ys -> scripts/inspect.ys"),
             text.constData());
    if (format == QLatin1String("gcc"))
        QVERIFY(text.contains(folder.path(QStringLiteral("scripts/main.ys")).toUtf8()));

    // A script that does not parse passes the launcher's precheck; --strict reports it.
    QVERIFY(folder.writeScripts({{"scripts/main.ys", QByteArray("global int cam1_count = 0\nwhile (a) {\n")}}));
    text = toolText({QStringLiteral("validate"), QStringLiteral("--format"), format, folder.projectPath()}, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(codesOf(text), QStringList());
    text = toolText({QStringLiteral("validate"), QStringLiteral("--strict"), QStringLiteral("--format"), format,
                     folder.projectPath()},
                    &exitCode);
    QCOMPARE(exitCode, 1);
    QCOMPARE(codesOf(text), QStringList{"YS200"});
}

void TestReleaseGate::installerNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");

    QTest::newRow("no-version") << "VantrelRuntime_Setup.exe" << "1.1.0" << "VantrelRuntime_Setup_1.1.0.exe";
    QTest::newRow("exact-version") << "Editor_Setup_3.0.1.exe" << "3.0.1" << "Editor_Setup_3.0.1.exe";
    QTest::newRow("longer-version-containing-it")
        << "VantrelRuntime_Setup_11.1.0.exe" << "1.1.0" << "VantrelRuntime_Setup_1.1.0.exe";
    QTest::newRow("other-version-in-name") << "Tool2.0.0_Setup.exe" << "3.1.0" << "Tool_Setup_3.1.0.exe";
    QTest::newRow("four-parts") << "Setup_1.1.0.exe" << "1.1.0.7" << "Setup_1.1.0.7.exe";
}

// The signed file name holds exactly the version a line reads from it.
void TestReleaseGate::installerNames()
{
    QFETCH(QString, file);
    QFETCH(QString, version);
    QFETCH(QString, name);

    const QString tag = QLatin1String(QTest::currentDataTag());
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("installers-%1/%2").arg(tag, file)), "installer"));
    const QString description = path(QStringLiteral("installer-%1.json").arg(tag));
    QVERIFY(TestSupport::writeFile(description, QJsonDocument(QJsonObject{
        {QStringLiteral("runtime"), QJsonObject{{QStringLiteral("version"), version},
                                                {QStringLiteral("file"), QStringLiteral("installers-%1/%2").arg(tag, file)}}}}).toJson()));
    QJsonObject json;
    const QString out = path(QStringLiteral("installer-out-%1").arg(tag));
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                   QStringLiteral("--out"), out, description},
                  &json),
             0);
    QVERIFY2(json.value(QStringLiteral("files")).toArray().contains(name), QJsonDocument(json).toJson().constData());
    QCOMPARE(tool({QStringLiteral("verify-update"), QStringLiteral("--key"), path(QStringLiteral("update.pub")),
                   json.value(QStringLiteral("folder")).toString()},
                  &json),
             0);
}

void TestReleaseGate::publishRefusesOutInsideProject()
{
    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    QVERIFY(folder.writeProject(folder.projectText()));
    const QString description = path(QStringLiteral("inside.json"));
    QVERIFY(TestSupport::writeFile(description, QJsonDocument(QJsonObject{
        {QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("line-a")},
                                                            {QStringLiteral("version"), QStringLiteral("1.0.0")},
                                                            {QStringLiteral("folder"), folder.root()}}}}}).toJson()));
    QJsonObject json;
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                   QStringLiteral("--out"), folder.path(QStringLiteral("dist")), description},
                  &json),
             1);
    QVERIFY2(json.value(QStringLiteral("error")).toString().contains(QStringLiteral("is inside the project folder")),
             QJsonDocument(json).toJson().constData());
    QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("dist/VantrelrUpdate"))));
}

void TestReleaseGate::signingKeyKinds_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("said");

    QTest::newRow("public-key") << TestSupport::readFile(path(QStringLiteral("update.pub"))) << "this is a public key";
    QTest::newRow("ec-key") << QByteArray("-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIA==\n-----END EC PRIVATE KEY-----\n")
                            << "this is an EC key";
    QTest::newRow("not-pem") << QByteArray("hello") << "no PEM private key found";
}

// A release engineer who passes the wrong file is told what is wanted, not a decoder's error code.
void TestReleaseGate::signingKeyKinds()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, said);
    const QString keyPath = path(QStringLiteral("wrong-%1.pem").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(TestSupport::writeFile(keyPath, key));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("installers-key/Setup.exe")), "installer"));
    const QString description = path(QStringLiteral("key.json"));
    QVERIFY(TestSupport::writeFile(description, R"({"runtime": {"version": "1.0.0", "file": "installers-key/Setup.exe"}})"));
    QJsonObject json;
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), keyPath, QStringLiteral("--out"),
                   path(QStringLiteral("key-out-%1").arg(QLatin1String(QTest::currentDataTag()))), description},
                  &json),
             1);
    QVERIFY2(json.value(QStringLiteral("error")).toString().contains(said), QJsonDocument(json).toJson().constData());
}

void TestReleaseGate::keygen()
{
    const QString out = path(QStringLiteral("keys"));
    QJsonObject json;
    QCOMPARE(tool({QStringLiteral("keygen"), QStringLiteral("--out"), out}, &json), 0);
    const QString privateKey = json.value(QStringLiteral("privateKey")).toString();
    const QString publicKey = json.value(QStringLiteral("publicKey")).toString();
    QCOMPARE(json.value(QStringLiteral("bits")).toInt(), 3072);
    // The fingerprint is the one the launcher logs for the key.
    QCOMPARE(json.value(QStringLiteral("fingerprint")).toString(),
             TrustedKeys::derSha256(readPemPublicKey(QString::fromUtf8(TestSupport::readFile(publicKey)))));
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(privateKey).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(privateKey).permissions() & QFileDevice::ReadOwner);
#endif
    const QByteArray before = TestSupport::readFile(privateKey);
    QCOMPARE(tool({QStringLiteral("keygen"), QStringLiteral("--out"), out}, &json), 1);
    QVERIFY(json.value(QStringLiteral("error")).toString().contains(QStringLiteral("never overwrites")));
    QCOMPARE(TestSupport::readFile(privateKey), before);

    // The pair signs a release that verifies with the public key.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("installers-keygen/Setup.exe")), "installer"));
    const QString description = path(QStringLiteral("keygen.json"));
    QVERIFY(TestSupport::writeFile(description,
                                   R"({"runtime": {"version": "1.0.0", "file": "installers-keygen/Setup.exe"}})"));
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), privateKey, QStringLiteral("--out"),
                   path(QStringLiteral("keygen-out")), description},
                  &json),
             0);
    QCOMPARE(tool({QStringLiteral("verify-update"), QStringLiteral("--key"), publicKey,
                   json.value(QStringLiteral("folder")).toString()},
                  &json),
             0);
}

// Other signing tools write `"runtime": {}` for "nothing for this component", which a line reads so.
void TestReleaseGate::emptyComponentRecordHasNoInstaller()
{
    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    QVERIFY(folder.writeProject(folder.projectText()));
    const QString update = path(QStringLiteral("empty-records"));
    QVERIFY(writeUpdateFolder(update, folder, {{QStringLiteral("runtime"), QJsonObject()},
                                               {QStringLiteral("launcher"), QJsonObject()}}));
    QJsonObject json;
    QCOMPARE(tool({QStringLiteral("verify-update"), QStringLiteral("--key"), path(QStringLiteral("update.pub")), update},
                  &json),
             0);
    QStringList messages;
    for (const QJsonValue &finding : json.value(QStringLiteral("findings")).toArray())
        messages << finding.toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(messages.contains(QStringLiteral("runtime: no installer")), qPrintable(messages.join('\n')));
}

void TestReleaseGate::verifyWhatTheFleetFetches_data()
{
    QTest::addColumn<QString>("tampered"); // the served file whose bytes are changed, or ""
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");     // in a finding's message

    QTest::newRow("as-published") << "" << 0 << "SHA256 verified";
    QTest::newRow("package-changed-on-the-server") << "line-a_1.0.0.zip" << 1 << "SHA256";
    QTest::newRow("package-missing-on-the-server") << "missing" << 1 << "unable to download";
}

// A release engineer checks the release as the lines will fetch it from the server.
void TestReleaseGate::verifyWhatTheFleetFetches()
{
    QFETCH(QString, tampered);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    QVERIFY(folder.writeProject(folder.projectText()));
    const QString release = path(QStringLiteral("served-%1").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(writeUpdateFolder(release, folder));

    HttpsTestServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    for (const QString &name : QDir(release).entryList(QDir::Files)) {
        TestResponse response;
        response.body = TestSupport::readFile(release + QLatin1Char('/') + name);
        if (name == tampered)
            response.body.append("changed");
        if (tampered == QLatin1String("missing") && name.endsWith(QLatin1String(".zip")))
            continue;
        server.setResponse(QStringLiteral("/Vantrelr/Update/") + name, response);
    }
    QJsonObject json;
    QCOMPARE(tool({QStringLiteral("verify-update"), QStringLiteral("--key"), path(QStringLiteral("update.pub")),
                   QStringLiteral("--ca"), server.caCertificatePath(),
                   server.httpsUrl(QStringLiteral("/Vantrelr/Update/manifest.json")).toString()},
                  &json),
             exitCode);
    QCOMPARE(json.value(QStringLiteral("url")).toString(),
             server.httpsUrl(QStringLiteral("/Vantrelr/Update/manifest.json")).toString());
    QStringList messages;
    for (const QJsonValue &finding : json.value(QStringLiteral("findings")).toArray())
        messages << finding.toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(messages.filter(said).size() > 0, qPrintable(messages.join('\n')));
    QVERIFY(server.requestedPaths().contains(QStringLiteral("/Vantrelr/Update/line-a_1.0.0.zip")));
}

// Commands that only read leave the user's home as it was.
void TestReleaseGate::readOnlyCommandsCreateNothing()
{
    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    QVERIFY(folder.writeProject(folder.projectText()));
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("LOCALAPPDATA"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("data")));
    const QString script = folder.path(QStringLiteral("scripts/main.ys"));
    for (const QStringList &args : {QStringList{"validate", folder.projectPath()}, QStringList{"check-script", script},
                                    QStringList{"analyze", folder.projectPath()},
                                    QStringList{"precheck", "--skip-core-plugin", folder.projectPath()}}) {
        QJsonObject json;
        QCOMPARE(ToolProcess::run(QStringLiteral(VANTREL_TOOL), args, &json, nullptr, environment), 0);
        QVERIFY2(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(),
                 qPrintable(args.first()));
    }
}

QTEST_GUILESS_MAIN(TestReleaseGate)
#include "tst_releasegate.moc"
