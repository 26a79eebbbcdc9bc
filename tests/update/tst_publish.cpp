/*
 * Runs the release tool as a separate process on a temporary release made from the demo project,
 * then checks the folder it produces and the report it gives back. initTestCase() lays down keys,
 * project files, installers and release.json once, and the tests read them from the shared
 * temporary directory while publishing into output folders of their own. From there a test
 * compares manifest and zip contents, or damages the published folder and expects one matching
 * finding from verify-update. The refusal rows go the other way: a bad description must give an
 * error and no update folder.
 */
#include "testkeys.h"
#include "testsupport.h"
#include "toolprocess.h"
#include "zipfixture.h"

#include "update/install/fileops.h"
#include "update/package/zipextract.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

// publish and verify-update of vantrel-tool: a release description in, an update folder out, and
// the folder checked the way a launcher reads it.
class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() before the tests, and a slot ending in _data supplies the rows
    // for the slot of the same name without that ending. Renaming one of such a pair without the
    // other leaves the test without its rows.
    void initTestCase();
    void roundTrip();
    void reproducibleZip();
    void namesBeyondLatin1();
    void brokenFolder_data();
    void brokenFolder();
    void publishRefuses_data();
    void publishRefuses();

private:
    // The result is the tool's exit code, while its JSON output goes to `json`, so callers can
    // test the code and the report separately.
    int tool(const QStringList &args, QJsonObject *json) const
    {
        return ToolProcess::run(QStringLiteral(VANTREL_TOOL), args, json);
    }
    // Takes names relative to the temporary directory. QTemporaryDir::filePath() does not accept
    // absolute paths, so a path already built here must not be passed through it again.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Publishes the standard release into `out`; the VantrelrUpdate folder.
    QString publish(const QString &out, const QString &description = QStringLiteral("release.json")) const;
    // `folder` is used as given and must be a full path, while `key` is a file name inside the
    // temporary directory.
    QJsonObject verify(const QString &folder, const QString &key = QStringLiteral("update.pub")) const;
    // Applies `edit` to the parsed manifest and signs the result with the release key, so that a
    // test can change signed members and still get past the signature check. False when writing or
    // signing fails.
    bool resign(const QString &folder, const std::function<void(QJsonObject *)> &edit) const;

    // Holds every input and output of these tests and is deleted with the test object. Output
    // folders share this one directory, so a new test needs an output name not yet in use.
    QTemporaryDir m_dir;
};

// The version numbers and file names set up here reappear as literals in the tests: project
// version 1.0.3 gives demo_1.0.3.zip, and runtime version 2.1.0 gives
// VantrelRuntime_Setup_2.1.0.exe. Change them together.
void TestPublish::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const TestKeys::KeyPair key = TestKeys::makeRsaKey();
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.key")), key.privatePem));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("update.pub")), key.publicPem));
    // A well-formed public key from a second, unrelated pair. Its private half is not kept, so
    // nothing here can be signed to match it.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("other.pub")), TestKeys::makeRsaKey().publicPem));

    // The demo project, as a release engineer has it in a working folder.
    const QString demo = qEnvironmentVariable("VANTREL_SOURCE_DIR") + QStringLiteral("/examples/projects/demo");
    const QString work = path(QStringLiteral("work/demo"));
    for (const QString &file : {QStringLiteral("demo.yslib"), QStringLiteral("config/cam1.json"),
                                QStringLiteral("scripts/main.ys"), QStringLiteral("scripts/station.ys"),
                                QStringLiteral("scripts/common.ys")})
        QVERIFY2(TestSupport::writeFile(work + QLatin1Char('/') + file, TestSupport::readFile(demo + QLatin1Char('/') + file)),
                 qPrintable(file));
    // Put into the source folder on purpose: reproducibleZip() checks that it does not reach the
    // package.
    QVERIFY(TestSupport::writeFile(work + QStringLiteral("/logs/run.log"), "not part of a release"));
    // The pipes stay outside work/demo, since the standard release is packed from there and a pipe
    // is refused. The project is copied to work/piped before its pipe is made, so the copy itself
    // meets regular files.
    if (TestSupport::hasFifos()) {
        QVERIFY(TestSupport::makeFifo(path(QStringLiteral("work/pipe.exe"))));
        QVERIFY(copyDirectoryRecursive(work, path(QStringLiteral("work/piped")), {}).ok());
        QVERIFY(TestSupport::makeFifo(path(QStringLiteral("work/piped/camera.raw"))));
    }
    // The content is arbitrary, but roundTrip() hashes the same literal to get the expected
    // setupSha256, so both must change together.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("work/VantrelRuntime_Setup.exe")), "runtime installer"));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("work/Editor_Setup_3.0.1.exe")), "editor installer"));
    // The runtime file has no version in its name here and gains one when published, while
    // Editor_Setup_3.0.1.exe keeps the name it has. The two cover both kinds of installer name.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.json")), R"({
        "schemaVersion": 1,
        "publishedAt": "2026-12-18",
        "runtime": {"version": "2.1.0", "minVersion": "2.0.0", "file": "work/VantrelRuntime_Setup.exe"},
        "editor": {"version": "3.0.1", "file": "work/Editor_Setup_3.0.1.exe"},
        "projects": [{"name": "demo", "version": "1.0.3", "folder": "work/demo"}],
        "plugins": [{"id": "CoreRoutines", "minVersion": "1.0.0", "path": "bin/plugins/CoreRoutines.dll"}]
    })"));
}

QString TestPublish::publish(const QString &out, const QString &description) const
{
    // On failure the tool's JSON goes to the test log and the result is an empty string, so
    // callers check isEmpty() before they build paths from it.
    QJsonObject json;
    const int code = tool({QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                           QStringLiteral("--out"), path(out), path(description)},
                          &json);
    if (code != 0)
        qWarning("publish failed: %s", QJsonDocument(json).toJson().constData());
    return code == 0 ? json.value(QStringLiteral("folder")).toString() : QString();
}

QJsonObject TestPublish::verify(const QString &folder, const QString &key) const
{
    QJsonObject json;
    const int code = tool({QStringLiteral("verify-update"), QStringLiteral("--key"), path(key), folder}, &json);
    // Added to the tool's own report so that callers get one object and can check that exit code
    // and `ok` agree.
    json.insert(QStringLiteral("exitCode"), code);
    return json;
}

bool TestPublish::resign(const QString &folder, const std::function<void(QJsonObject *)> &edit) const
{
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    QJsonObject manifest = QJsonDocument::fromJson(TestSupport::readFile(manifestPath)).object();
    // The edit has to come before signing. Signing first would leave a signature over the old
    // members, and a test would see a signature finding instead of the one it wants.
    edit(&manifest);
    if (!TestSupport::writeFile(manifestPath, QJsonDocument(manifest).toJson()))
        return false;
    QJsonObject json;
    // Input and output are the same path, so the signed manifest replaces the edited one in place.
    return tool({QStringLiteral("sign-manifest"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                 manifestPath, manifestPath},
                &json)
        == 0;
}

// Publishes the standard release, compares the manifest with values worked out independently, then
// has verify-update accept the same folder.
void TestPublish::roundTrip()
{
    const QString folder = publish(QStringLiteral("round"));
    QVERIFY(!folder.isEmpty());
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("VantrelrUpdate"));

    const QJsonObject manifest = QJsonDocument::fromJson(TestSupport::readFile(folder + QStringLiteral("/manifest.json"))).object();
    // Every location is relative, so the one folder serves a stick, a share and a web server.
    const QJsonObject runtime = manifest.value(QStringLiteral("runtime")).toObject();
    QCOMPARE(runtime.value(QStringLiteral("setupUrl")).toString(), QStringLiteral("VantrelRuntime_Setup_2.1.0.exe"));
    QCOMPARE(runtime.value(QStringLiteral("minVersion")).toString(), QStringLiteral("2.0.0"));
    QCOMPARE(manifest.value(QStringLiteral("editor")).toObject().value(QStringLiteral("setupUrl")).toString(),
             QStringLiteral("Editor_Setup_3.0.1.exe"));
    const QJsonObject project = manifest.value(QStringLiteral("projects")).toArray().at(0).toObject();
    QCOMPARE(project.value(QStringLiteral("zipUrl")).toString(), QStringLiteral("demo_1.0.3.zip"));
    // The zip's bytes are known only after packing, so the expected hash is taken from the
    // published file. The installer's hash below comes from the original content instead, which
    // ties the manifest to what went in.
    QCOMPARE(project.value(QStringLiteral("zipSha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(folder + QStringLiteral("/demo_1.0.3.zip")),
                                                          QCryptographicHash::Sha256).toHex()));
    QCOMPARE(runtime.value(QStringLiteral("setupSha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash("runtime installer", QCryptographicHash::Sha256).toHex()));

    const QJsonObject report = verify(folder);
    QCOMPARE(report.value(QStringLiteral("exitCode")).toInt(), 0);
    QVERIFY(report.value(QStringLiteral("ok")).toBool());
    QStringList messages;
    // Each finding is checked as well as the overall flag, so a failed finding under an `ok`
    // report would still fail the test, with its message shown.
    for (const QJsonValue &finding : report.value(QStringLiteral("findings")).toArray()) {
        QVERIFY2(finding.toObject().value(QStringLiteral("ok")).toBool(), qPrintable(finding.toObject().value(QStringLiteral("message")).toString()));
        messages << finding.toObject().value(QStringLiteral("message")).toString();
    }
    // The signature finding must come first in the report. Only its start is compared, because the
    // key is generated anew for each run and the hash that follows changes with it.
    QVERIFY2(messages.first().startsWith(QStringLiteral("signature verified with key update.pub (DER SHA-256 ")),
             qPrintable(messages.first()));
    QVERIFY(messages.contains(QStringLiteral("runtime brings 2.1.0")));
    QVERIFY(messages.contains(QStringLiteral("demo.yslib extracts and validates")));
    // The parent folder works as well, as a volume root does.
    QVERIFY(verify(path(QStringLiteral("round"))).value(QStringLiteral("ok")).toBool());
}

// Publishes the same content twice under different conditions and compares the bytes, then opens
// the first zip to check the properties that make this possible.
void TestPublish::reproducibleZip()
{
    const QString first = publish(QStringLiteral("repro1"));
    QVERIFY(!first.isEmpty());
    // Other file times and another time zone give the same bytes.
    QFile touched(path(QStringLiteral("work/demo/scripts/main.ys")));
    // setFileTime() needs an open file, and ReadWrite opens without truncating, so the script's
    // content stays as it was and only its time changes.
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    touched.close();
    qputenv("TZ", "Asia/Shanghai");
    const QString second = publish(QStringLiteral("repro2"));
    // Removed before the checks below: a failing QVERIFY returns from the function at once and
    // would otherwise leave the time zone set for later tests.
    qunsetenv("TZ");
    QVERIFY(!second.isEmpty());
    QVERIFY(TestSupport::readFile(first + QStringLiteral("/demo_1.0.3.zip"))
            == TestSupport::readFile(second + QStringLiteral("/demo_1.0.3.zip")));
    // Comparing whole manifests also covers the zip hash and whatever else publish writes there.
    // The date does not differ because release.json fixes publishedAt.
    QVERIFY(TestSupport::readFile(first + QStringLiteral("/manifest.json"))
            == TestSupport::readFile(second + QStringLiteral("/manifest.json")));

    // Sorted names, one fixed time, the logs folder left out.
    archive *zip = archive_read_new();
    // Only the zip reader is enabled, so an archive in another format would not be read.
    archive_read_support_format_zip(zip);
    QCOMPARE(archive_read_open_filename(zip, QFile::encodeName(first + QStringLiteral("/demo_1.0.3.zip")).constData(), 65536),
             ARCHIVE_OK);
    QList<QByteArray> names;
    archive_entry *entry = nullptr;
    // The loop ends on an error as well as at the end of the archive. The contains() checks
    // further down therefore also show that entries were really read.
    while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
        // The list takes a copy of the name. The entry belongs to the archive and is reused for
        // the next header, so a kept pointer would not last.
        names << archive_entry_pathname(entry);
        QCOMPARE(qint64(archive_entry_mtime(entry)), qint64(315619200));
    }
    archive_read_free(zip);
    QList<QByteArray> sorted = names;
    // QByteArray compares bytes, not by locale, so the expected order is the same on every
    // machine: config/cam1.json, then demo.yslib, then scripts/common.ys.
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
    QVERIFY(names.contains("demo.yslib"));
    QVERIFY(names.contains("scripts/main.ys"));
    // A zip can hold a folder as an entry of its own, so both the log file and a bare logs/ entry
    // are ruled out.
    QVERIFY(!names.contains("logs/run.log") && !names.contains("logs/"));
}

// Names beyond Latin-1 (which the writer once lost in the C runtime's "C" locale on Windows) are
// packed as UTF-8 and come out as they went in.
void TestPublish::namesBeyondLatin1()
{
    // Works on a copy, so work/demo stays as the other tests expect it. The folder name is itself
    // beyond Latin-1 and has to survive the trip through the description file as well.
    const QString work = path(QStringLiteral("work/演示"));
    QVERIFY(copyDirectoryRecursive(path(QStringLiteral("work/demo")), work, {}).ok());
    QVERIFY(TestSupport::writeFile(work + QStringLiteral("/docs/说明.txt"), "中文说明"));
    // The project name stays demo, so version 1.0.4 gives demo_1.0.4.zip. Only the folder, an
    // entry name and a file's content are beyond Latin-1.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release-cjk.json")), R"({
        "schemaVersion": 1,
        "publishedAt": "2026-12-18",
        "runtime": {"version": "2.1.0", "minVersion": "2.0.0", "file": "work/VantrelRuntime_Setup.exe"},
        "projects": [{"name": "demo", "version": "1.0.4", "folder": "work/演示"}],
        "plugins": [{"id": "CoreRoutines", "minVersion": "1.0.0", "path": "bin/plugins/CoreRoutines.dll"}]
    })"));
    const QString folder = publish(QStringLiteral("cjk"), QStringLiteral("release-cjk.json"));
    QVERIFY(!folder.isEmpty());
    QVERIFY(verify(folder).value(QStringLiteral("ok")).toBool());
    const QString out = path(QStringLiteral("cjk-out"));
    // Unpacked in this process with the project's own extractZip(), so the names are checked as
    // files on disk and not just as a passing report.
    const Result<void> extracted = extractZip(folder + QStringLiteral("/demo_1.0.4.zip"), out);
    QVERIFY2(extracted, qPrintable(extracted.error()));
    QCOMPARE(TestSupport::readFile(out + QStringLiteral("/docs/说明.txt")), QByteArray("中文说明"));
}

// The row name also becomes part of the output folder's name, while `breakage` selects the branch
// in brokenFolder(). The two differ in several rows, so a new row needs a branch for its
// `breakage` value.
void TestPublish::brokenFolder_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("message"); // the finding's message starts with this

    QTest::newRow("tampered-manifest") << "tamper" << "signature" << "the signature does not match the manifest (key ";
    // The same message as for a changed manifest: a failed signature does not tell a wrong key
    // from altered text.
    QTest::newRow("other-key") << "other-key" << "signature" << "the signature does not match the manifest (key ";
    QTest::newRow("installer-changed") << "installer" << "runtime" << "SHA256 mismatch for ";
    QTest::newRow("zip-missing") << "zip-missing" << "project demo" << "demo_1.0.3.zip is missing: ";
    QTest::newRow("project-invalid") << "project-invalid" << "project demo" << "Apply validator failed:\n";
    QTest::newRow("no-project-file") << "no-project-file" << "project demo" << "No yslib found in extracted package.";
    QTest::newRow("unsafe-zip") << "unsafe-zip" << "project demo" << "Extract failed: ";
    QTest::newRow("version-not-signed") << "version" << "runtime" << "runtime version 9.9.9 is not in the file name of the signed setupUrl";
    // The version of a file name without one is the unsigned member's alone.
    QTest::newRow("version-not-confirmed")
        << "unversioned-name" << "runtime"
        << "runtime version 2.1.0 is not confirmed by a signed member: the file name in the signed setupUrl "
           "VantrelRuntime_Setup.exe carries no version";
    QTest::newRow("absolute-url") << "absolute-url" << "runtime"
                                  << "https://cdn.example/VantrelRuntime_Setup_2.1.0.exe is an absolute URL";
    // The host's address is no version: only the absolute URL is reported.
    QTest::newRow("absolute-url-on-ip-host") << "ip-host" << "runtime"
                                             << "https://192.168.10.5:8443/rel/VantrelRuntime_Setup_2.1.0.exe is an absolute URL";
    QTest::newRow("no-manifest") << "no-manifest" << "manifest" << "no manifest.json file in ";
}

// Publishes an intact release, damages it in one way, and expects verify-update to report that
// damage and nothing else.
void TestPublish::brokenFolder()
{
    QFETCH(QString, breakage);
    QFETCH(QString, check);
    QFETCH(QString, message);

    // Each row publishes afresh, so damage from one row cannot show up in the next.
    const QString folder = publish(QStringLiteral("broken-%1").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(!folder.isEmpty());
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    const QString zipPath = folder + QStringLiteral("/demo_1.0.3.zip");
    // Swaps the project zip and signs a manifest carrying the new zip's hash. Signature and hash
    // then still match, and verify-update gets as far as the zip's content, which is what these
    // rows are about.
    const auto replaceZip = [&](const QList<ZipFixture::Entry> &entries) {
        QFile::remove(zipPath);
        return ZipFixture::write(zipPath, entries) && resign(folder, [&](QJsonObject *manifest) {
                   QJsonArray projects = manifest->value(QStringLiteral("projects")).toArray();
                   QJsonObject project = projects.at(0).toObject();
                   project.insert(QStringLiteral("zipSha256"),
                                  QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(zipPath),
                                                                               QCryptographicHash::Sha256).toHex()));
                   // Qt's JSON accessors return copies, so the changed project has to be put back
                   // into the array and the array into the manifest. Without both steps the old
                   // hash would be signed again.
                   projects.replace(0, project);
                   manifest->insert(QStringLiteral("projects"), projects);
               });
    };
    QString key = QStringLiteral("update.pub");
    if (breakage == QLatin1String("tamper")) {
        QByteArray text = TestSupport::readFile(manifestPath);
        // Changes the runtime's minVersion from 2.0.0 to 1.0.0 without signing again. This has to
        // hit a signed member, since changing `version` alone leaves the signature valid, as a
        // later branch shows.
        text.replace("2.0.0", "1.0.0");
        QVERIFY(TestSupport::writeFile(manifestPath, text));
    } else if (breakage == QLatin1String("other-key")) {
        key = QStringLiteral("other.pub");
    } else if (breakage == QLatin1String("installer")) {
        // The manifest stays untouched, so its signature holds and only setupSha256 disagrees with
        // the file.
        QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/VantrelRuntime_Setup_2.1.0.exe"), "changed"));
    } else if (breakage == QLatin1String("zip-missing")) {
        QVERIFY(QFile::remove(zipPath));
    } else if (breakage == QLatin1String("project-invalid")) {
        // Valid JSON under the right file name, but with an empty project, so extraction succeeds
        // and the validator is the step that fails.
        QVERIFY(replaceZip({ZipFixture::file("demo.yslib", R"({"schemaVersion":1,"project":{}})")}));
    } else if (breakage == QLatin1String("no-project-file")) {
        QVERIFY(replaceZip({ZipFixture::file("readme.txt", "no project here")}));
    } else if (breakage == QLatin1String("unsafe-zip")) {
        // The entry name climbs out of the target folder, so extraction itself has to refuse it.
        QVERIFY(replaceZip({ZipFixture::file("../escape.txt", "x")}));
    } else if (breakage == QLatin1String("version")) {
        // `version` is not signed: the signature still verifies, the finding names the gap.
        QByteArray text = TestSupport::readFile(manifestPath);
        // Depends on the manifest's exact spacing. With another layout nothing would be replaced,
        // the folder would verify, and the row would fail for want of a finding.
        text.replace("\"version\": \"2.1.0\"", "\"version\": \"9.9.9\"");
        QVERIFY(TestSupport::writeFile(manifestPath, text));
    } else if (breakage == QLatin1String("absolute-url") || breakage == QLatin1String("ip-host")
               || breakage == QLatin1String("unversioned-name")) {
        const QString setupUrl = breakage == QLatin1String("absolute-url")
            ? QStringLiteral("https://cdn.example/VantrelRuntime_Setup_2.1.0.exe")
            : breakage == QLatin1String("ip-host") ? QStringLiteral("https://192.168.10.5:8443/rel/VantrelRuntime_Setup_2.1.0.exe")
                                                   : QStringLiteral("VantrelRuntime_Setup.exe");
        // The file has to follow its new name in the manifest, or a missing installer would be
        // reported instead of the unconfirmed version.
        if (breakage == QLatin1String("unversioned-name"))
            QVERIFY(QFile::rename(folder + QStringLiteral("/VantrelRuntime_Setup_2.1.0.exe"),
                                  folder + QStringLiteral("/VantrelRuntime_Setup.exe")));
        // setupUrl is a signed member, so the manifest is signed again. Otherwise the signature
        // would fail and hide the finding under test.
        QVERIFY(resign(folder, [&setupUrl](QJsonObject *manifest) {
            QJsonObject runtime = manifest->value(QStringLiteral("runtime")).toObject();
            runtime.insert(QStringLiteral("setupUrl"), setupUrl);
            manifest->insert(QStringLiteral("runtime"), runtime);
        }));
    } else if (breakage == QLatin1String("no-manifest")) {
        QVERIFY(QFile::remove(manifestPath));
    }

    const QJsonObject report = verify(folder, key);
    QCOMPARE(report.value(QStringLiteral("exitCode")).toInt(), 1);
    QVERIFY(!report.value(QStringLiteral("ok")).toBool());
    QStringList failures;
    bool found = false;
    for (const QJsonValue &value : report.value(QStringLiteral("findings")).toArray()) {
        const QJsonObject finding = value.toObject();
        if (finding.value(QStringLiteral("ok")).toBool())
            continue;
        // Collected as "check: message", so that a failing row prints what was reported instead of
        // the expected finding.
        failures << finding.value(QStringLiteral("check")).toString() + QStringLiteral(": ")
                + finding.value(QStringLiteral("message")).toString();
        // Check and message must match within the same finding. Once found, the result stays true
        // whatever findings follow.
        found = found
            || (finding.value(QStringLiteral("check")).toString() == check
                && finding.value(QStringLiteral("message")).toString().startsWith(message));
    }
    // Comes before the count so that a mismatch prints the whole list of failures, where the count
    // alone would show just a number.
    QVERIFY2(found, qPrintable(failures.join(QLatin1Char('\n'))));
    // Only the breakage is reported.
    QCOMPARE(failures.size(), 1);
}

// The descriptions are cut down to what each row needs, leaving out schemaVersion for example, and
// the expected error must still name the row's own fault. A check added to publish ahead of these
// would change the errors seen here.
void TestPublish::publishRefuses_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("error"); // start of the error

    QTest::newRow("two-part-version")
        << QByteArray(R"({"runtime":{"version":"1.2","file":"work/VantrelRuntime_Setup.exe"}})")
        << "runtime.version: version must be three or four dotted numbers, not \"1.2\"";
    QTest::newRow("installer-missing") << QByteArray(R"({"runtime":{"version":"1.2.0","file":"work/none.exe"}})")
                                       << "not a regular file: ";
    // The scripts folder exists and holds files, but its .ys scripts do not count as a project
    // file.
    QTest::newRow("project-without-file")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.0","folder":"work/demo/scripts"}]})")
        << "no .yslib in ";
    // x.zip does not exist, yet the conflict is the expected error, so the pair has to be rejected
    // before the zip is looked for.
    QTest::newRow("project-folder-and-zip")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.0","folder":"work/demo","zip":"x.zip"}]})")
        << "project demo: give either folder or zip";
    // A typo must not drop a member silently, and a project needs a version a line can compare.
    QTest::newRow("unknown-top-level-key")
        << QByteArray(R"({"runtme":{"version":"1.2.0","file":"work/VantrelRuntime_Setup.exe"}})")
        << "runtme: unknown key";
    // The misspelled key also leaves the project without a version. The unknown key must be
    // reported first, since it points at the actual typo.
    QTest::newRow("unknown-project-key")
        << QByteArray(R"({"projects":[{"name":"demo","versoin":"1.0.0","folder":"work/demo"}]})")
        << "projects[0].versoin: unknown key";
    QTest::newRow("project-without-version")
        << QByteArray(R"({"projects":[{"name":"demo","folder":"work/demo"}]})")
        << "projects[0].version: project demo: version must be three or four dotted numbers";
    QTest::newRow("component-bad-min-version")
        << QByteArray(R"({"runtime":{"version":"1.2.0","minVersion":"soon","file":"work/VantrelRuntime_Setup.exe"}})")
        << "runtime.minVersion: version must be three or four dotted numbers";
    QTest::newRow("unparseable-date")
        << QByteArray(R"({"publishedAt":"yesterday","runtime":{"version":"1.2.0","file":"work/VantrelRuntime_Setup.exe"}})")
        << "publishedAt: \"yesterday\" is not an ISO 8601 date and time";
    QTest::newRow("not-json") << QByteArray("{runtime") << "release description ";
    // The rows from here on need named pipes and are skipped where the platform has none. Rows
    // that do not need them belong above this line.
    if (!TestSupport::hasFifos())
        return;
    // A pipe would block the copy or the packing for good.
    QTest::newRow("installer-fifo") << QByteArray(R"({"runtime":{"version":"1.2.0","file":"work/pipe.exe"}})")
                                    << "not a regular file: ";
    // The folder has a valid demo.yslib, so the project file is found and the pipe beside it is
    // what gets refused.
    QTest::newRow("project-holding-fifo")
        << QByteArray(R"({"projects":[{"name":"piped","version":"1.0.0","folder":"work/piped"}]})")
        << "not a regular file: ";
}

// Feeds each description to publish and expects exit code 1, the row's error text and no update
// folder.
void TestPublish::publishRefuses()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, error);

    const QString name = QStringLiteral("refused-%1.json").arg(QLatin1String(QTest::currentDataTag()));
    QVERIFY(TestSupport::writeFile(path(name), description));
    // Named after the row, so the final check cannot be upset by a folder another row or test has
    // left. This is already a full path and goes to the tool as it is.
    const QString out = path(QStringLiteral("refused-%1").arg(QLatin1String(QTest::currentDataTag())));
    QJsonObject json;
    // Calls the tool directly because publish() returns just a folder name and would lose the
    // error text that is compared next.
    QCOMPARE(tool({QStringLiteral("publish"), QStringLiteral("--key"), path(QStringLiteral("release.key")),
                   QStringLiteral("--out"), out, path(name)},
                  &json),
             1);
    QVERIFY2(json.value(QStringLiteral("error")).toString().startsWith(error), qPrintable(json.value(QStringLiteral("error")).toString()));
    // Nothing half-made is left for a stick or a server.
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/VantrelrUpdate")));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
