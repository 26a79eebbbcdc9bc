/*
 * Starts the vantrel-tool executable once or twice for each table row and compares its exit code
 * and printed JSON with what the row expects. initTestCase() prepares what the rows share: keys,
 * manifests, archives and a PE file in one temporary folder, and an HTTPS server with a few canned
 * answers. Rows name these through placeholders such as {dir} and {https}, which expand() fills in
 * just before a run, in the arguments and in the expected text alike. Signing is tested as a round
 * trip, and a last table puts a folder or a pipe where a command wants a file.
 */
#include "httpstestserver.h"
#include "pefixture.h"
#include "testkeys.h"
#include "testsupport.h"
#include "toolprocess.h"
#include "zipfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The update commands of vantrel-tool, run as a release engineer would run them.
class TestUpdateTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls X_data() before X() and then runs X() once for each row, so the pairs of names
    // have to match.
    void commands_data();
    void commands();
    void signThenVerify_data();
    void signThenVerify();
    void specialFileArguments_data();
    void specialFileArguments();

private:
    int run(const QStringList &args, QJsonObject *json, QByteArray *err = nullptr) const;
    QStringList expand(QStringList args) const;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds both the fixtures and what the commands write, so a row that writes needs a path of
    // its own below it.
    QTemporaryDir m_dir;
    HttpsTestServer m_server;
};

void TestUpdateTool::initTestCase()
{
    // Moves this process's standard locations to test folders, away from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // release.key and update.pub are the two halves of this pair. other.pub below comes from a
    // second pair whose private half is dropped, so nothing signed here can verify against it.
    const TestKeys::KeyPair key = TestKeys::makeRsaKey();
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("release.key")), key.privatePem));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("update.pub")), key.publicPem));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("other.pub")), TestKeys::makeRsaKey().publicPem));
    // Without a signature, with notes and with a number written as 1.0: the canonical and
    // verify-unsigned rows depend on these three details.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("manifest.json")),
                                   R"({"schemaVersion":1.0,"publishedAt":"2024-05-01","notes":"n",)"
                                   R"("runtime":{"version":"1.4.0","setupUrl":"Runtime_1.4.0.exe","setupSha256":"aa"}})"));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("array.json")), "[1]"));
    // The signature is wrong but not empty, so a command gets past the empty-signature check and
    // on to the public key, which is what the rows using this file are about.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("sigonly.json")), R"({"schemaVersion":1,"signature":"AAAA"})"));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("abc.txt")), "abc"));
    // The same manifest inside a folder, because verify-update is given the folder and not the
    // file.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("signed-update/manifest.json")), R"({"schemaVersion":1,"signature":"AAAA"})"));
    // A readable description for the publish-key rows, whose expected complaint is about the key.
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("nothing.json")), "{}"));
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("Runtime.exe")), PeFixture::withVersion(2, 3, 0, 5)));
    const QByteArray state = "{\"source\":\"https://h/Vantrelr/Update/manifest.json\","
                             "\"sourceDir\":\"https://h/Vantrelr/Update/\"}";
    QVERIFY(TestSupport::writeFile(path(QStringLiteral("state.json")), state));
    QVERIFY(ZipFixture::write(path(QStringLiteral("good.zip")), {ZipFixture::file("Demo/Demo.yslib", "{}")}));
    // The entry name climbs out of the target folder, which extract has to refuse.
    QVERIFY(ZipFixture::write(path(QStringLiteral("evil.zip")), {ZipFixture::file("../evil.txt", "x")}));

    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    TestResponse hello;
    // 21 bytes long, the bodyBytes that the successful get rows expect. Changing the text means
    // changing those rows.
    hello.body = "hello from the server";
    m_server.setResponse(QStringLiteral("/hello"), hello);
    TestResponse moved;
    moved.status = 302;
    moved.reason = "Found";
    // The target is a bare path, so the client has to resolve it against the request URL before
    // finalUrl can read {https}/hello.
    moved.headers << qMakePair(QByteArray("Location"), QByteArray("/hello"));
    m_server.setResponse(QStringLiteral("/moved"), moved);
    // A redirect that is followed by hand, so counted against --max-redirects.
    TestResponse choices = moved;
    choices.status = 300;
    choices.reason = "Multiple Choices";
    m_server.setResponse(QStringLiteral("/choices"), choices);
    // For the idle-limit row: there the request is ended by the client's own timeout, so no status
    // ever arrives and httpStatus stays 0.
    TestResponse hang;
    hang.hang = true;
    m_server.setResponse(QStringLiteral("/hang"), hang);
}

// Takes the list by value, so the caller's row keeps its placeholders. A text without placeholders
// comes back unchanged.
QStringList TestUpdateTool::expand(QStringList args) const
{
    for (QString &arg : args) {
        arg.replace(QStringLiteral("{dir}"), m_dir.path());
        arg.replace(QStringLiteral("{https}"), m_server.httpsUrl(QString()).toString());
        arg.replace(QStringLiteral("{ca}"), m_server.caCertificatePath());
        // The system's own words for a missing file ("No such file or directory" on Linux).
        if (arg.contains(QLatin1String("{missing}"))) {
            // Provokes the real error by opening a file that was never created, under the name the
            // get-ca-unreadable row passes to --ca. The open is meant to fail, so its result is
            // not looked at.
            QFile missing(m_dir.filePath(QStringLiteral("none.pem")));
            missing.open(QIODevice::ReadOnly);
            arg.replace(QStringLiteral("{missing}"), missing.errorString());
        }
    }
    return args;
}

int TestUpdateTool::run(const QStringList &args, QJsonObject *json, QByteArray *err) const
{
    // VANTREL_TOOL must expand to a string literal, since QStringLiteral accepts nothing else.
    return ToolProcess::run(QStringLiteral(VANTREL_TOOL), args, json, err);
}

void TestUpdateTool::commands_data()
{
    QTest::addColumn<QStringList>("args");
    // 0 for success, 1 when the command ran and failed, with the reason or an empty value in the
    // JSON, and 2 for a command line it does not accept.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // JSON members that must be there with these values; "" for usage errors

    // What gets signed: 1.0 is written as 1, while notes and runtime.version are missing from the
    // text. The other members keep the order they have in the file.
    QTest::newRow("canonical") << QStringList{"canonical", "{dir}/manifest.json"} << 0
                               << R"({"text":"{\"schemaVersion\":1,\"publishedAt\":\"2024-05-01\",\"runtime\":{\"setupUrl\":\"Runtime_1.4.0.exe\",\"setupSha256\":\"aa\"}}"})";
    QTest::newRow("canonical-not-object") << QStringList{"canonical", "{dir}/array.json"} << 1 << R"({"text":""})";
    QTest::newRow("canonical-no-file") << QStringList{"canonical"} << 2 << "";
    QTest::newRow("verify-unsigned") << QStringList{"verify-manifest", "--key", "{dir}/update.pub", "{dir}/manifest.json"}
                                     << 1 << R"({"ok":false,"message":"signature is empty"})";
    // sigonly.json carries a signature, so the missing key is the first thing to go wrong.
    QTest::newRow("verify-missing-key") << QStringList{"verify-manifest", "--key", "{dir}/none.pub", "{dir}/sigonly.json"}
                                        << 1 << R"({"ok":false,"message":"update public key not found: {dir}/none.pub"})";
    QTest::newRow("verify-unknown-option") << QStringList{"verify-manifest", "--kee", "x", "{dir}/manifest.json"} << 2
                                           << "";
    QTest::newRow("sha256") << QStringList{"sha256", "{dir}/abc.txt"} << 0
                            << R"({"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})";
    QTest::newRow("sha256-missing") << QStringList{"sha256", "{dir}/none.txt"} << 1 << R"({"sha256":""})";
    // The same digest in upper case and with a trailing space still matches.
    QTest::newRow("verify-sha256") << QStringList{"verify-sha256", "{dir}/abc.txt",
                                                  "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD "}
                                   << 0 << R"({"ok":true,"message":"SHA256 verified"})";
    // An empty digest is a failure, not a check to be passed over.
    QTest::newRow("verify-sha256-empty") << QStringList{"verify-sha256", "{dir}/abc.txt", ""} << 1
                                         << R"({"ok":false,"message":"expected SHA256 is empty"})";
    QTest::newRow("extract") << QStringList{"extract", "{dir}/good.zip", "{dir}/out"} << 0 << R"({"ok":true,"error":""})";
    QTest::newRow("extract-unsafe") << QStringList{"extract", "{dir}/evil.zip", "{dir}/out2"} << 1
                                    << R"({"ok":false,"error":"unsafe zip entry: ../evil.txt"})";
    // The exit code is 0 whatever the outcome, and the order is told by result alone. Parts
    // compare as numbers, so 10 is above 9.
    QTest::newRow("compare-greater") << QStringList{"compare-versions", "1.10", "1.9"} << 0 << R"({"result":1})";
    QTest::newRow("compare-equal") << QStringList{"compare-versions", "v1.2", "1.2.0.0"} << 0 << R"({"result":0})";
    QTest::newRow("compare-less") << QStringList{"compare-versions", "2", "10"} << 0 << R"({"result":-1})";
    QTest::newRow("compare-one-argument") << QStringList{"compare-versions", "2"} << 2 << "";
    QTest::newRow("file-version") << QStringList{"file-version", "{dir}/Runtime.exe"} << 0 << R"({"version":"2.3.0.5"})";
    QTest::newRow("file-version-none") << QStringList{"file-version", "{dir}/abc.txt"} << 1 << R"({"version":""})";
    // The version in the setup file's name, 1.4.0, is reported and not the 1.2 of the version
    // member.
    QTest::newRow("target-version-inline") << QStringList{"target-version", R"({"version":"1.2","setupUrl":"a/Setup_1.4.0.exe"})"}
                                           << 0 << R"({"version":"1.4.0"})";
    // Setup.exe has no version in its name, and the version member 2.1 does not stand in for it.
    QTest::newRow("target-version-none") << QStringList{"target-version", R"({"version":"2.1","setupUrl":"Setup.exe"})"}
                                         << 1 << R"({"version":""})";
    QTest::newRow("resolve-location-file") << QStringList{"resolve-location", "{dir}/state.json", "pkg/demo.zip"} << 0
                                           << R"({"location":"https://h/Vantrelr/Update/pkg/demo.zip"})";
    // A drive path counts as absolute on every platform and is not joined to sourceDir.
    QTest::newRow("resolve-location-drive") << QStringList{"resolve-location", "{dir}/state.json", "C:/pkg/demo.zip"}
                                            << 0 << R"({"location":"C:/pkg/demo.zip"})";
    QTest::newRow("get-with-ca") << QStringList{"get", "--ca", "{ca}", "{https}/hello"} << 0
                                 << R"({"ok":true,"httpStatus":200,"finalUrl":"{https}/hello","error":"","bodyBytes":21})";
    // Nothing in this test creates the dl folder, so the tool has to make it before it can write
    // there.
    QTest::newRow("get-to-file") << QStringList{"get", "--ca", "{ca}", "--out", "{dir}/dl/hello.txt", "{https}/hello"} << 0
                                 << R"({"ok":true,"httpStatus":200,"finalUrl":"{https}/hello","error":"","bodyBytes":21})";
    QTest::newRow("get-to-file-redirected")
        << QStringList{"get", "--ca", "{ca}", "--out", "{dir}/dl/moved.txt", "{https}/moved"} << 0
        << R"({"ok":true,"httpStatus":200,"finalUrl":"{https}/hello","error":"","bodyBytes":21})";
    // With no redirects allowed, the 300 answer itself becomes the result: its status is reported,
    // finalUrl stays at the first address and no body is counted.
    QTest::newRow("get-to-file-redirect-limit")
        << QStringList{"get", "--ca", "{ca}", "--max-redirects", "0", "--out", "{dir}/dl/limit.txt", "{https}/choices"} << 1
        << R"({"ok":false,"httpStatus":300,"finalUrl":"{https}/choices","error":"too many redirects while requesting {https}/choices","bodyBytes":0})";
    QTest::newRow("get-to-file-idle-limit")
        << QStringList{"get", "--ca", "{ca}", "--timeout", "300", "--out", "{dir}/dl/hang.txt", "{https}/hang"} << 1
        << R"({"ok":false,"httpStatus":0,"finalUrl":"{https}/hang","error":"network request timed out URL: {https}/hang","bodyBytes":0})";
    // The server's certificate is signed by a test CA the client has not been told about, so the
    // connection fails before any HTTP status. The row names no error text, so none is compared.
    QTest::newRow("get-without-ca") << QStringList{"get", "--timeout", "2000", "{https}/hello"} << 1
                                    << R"({"ok":false,"httpStatus":0,"finalUrl":"{https}/hello","bodyBytes":0})";
    // The message speaks of VANTREL_UPDATE_CA although the path came from --ca.
    QTest::newRow("get-ca-unreadable") << QStringList{"get", "--ca", "{dir}/none.pem", "{https}/hello"} << 1
                                       << R"({"ok":false,"error":"VANTREL_UPDATE_CA: unable to read {dir}/none.pem: {missing}"})";
    QTest::newRow("get-bad-timeout") << QStringList{"get", "--timeout", "soon", "{https}/hello"} << 2 << "";
}

void TestUpdateTool::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    QJsonObject json;
    QByteArray err;
    QCOMPARE(run(expand(args), &json, &err), exitCode);
    // A usage error prints no JSON at all, only the usage text on the error stream.
    if (expected.isEmpty()) {
        QVERIFY(json.isEmpty());
        QVERIFY(err.contains("usage: vantrel-tool"));
        return;
    }
    // Placeholders are filled in before the parse, so paths land inside JSON strings unescaped.
    // This works because Qt's paths use forward slashes; a backslash or a quote would break the
    // text.
    const QJsonObject wanted = QJsonDocument::fromJson(expand({expected}).first().toUtf8()).object();
    // A typing error in a row would parse to an empty object, and the loop below would then check
    // nothing and pass.
    QVERIFY(!wanted.isEmpty());
    // Compares just the members the row names, so the tool may print more. A member it leaves out
    // reads as undefined and fails the comparison.
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it)
        QCOMPARE(json.value(it.key()), it.value());
}

void TestUpdateTool::signThenVerify_data()
{
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("pkcs1-order") << false << "update.pub" << true;
    // Signed with --reversed but verified without any option: verify-manifest has to accept both
    // byte orders by itself.
    QTest::newRow("reversed-order") << true << "update.pub" << true;
    QTest::newRow("other-key") << false << "other.pub" << false;
}

void TestUpdateTool::signThenVerify()
{
    QFETCH(bool, reversed);
    QFETCH(QString, key);
    QFETCH(bool, ok);

    QStringList sign{"sign-manifest", "--key", path(QStringLiteral("release.key"))};
    if (reversed)
        sign << QStringLiteral("--reversed");
    // Named after the data row, so that no row verifies a file signed by another.
    const QString out = path(QStringLiteral("signed/%1.json").arg(QString::fromLatin1(QTest::currentDataTag())));
    sign << path(QStringLiteral("manifest.json")) << out;
    QJsonObject json;
    QCOMPARE(run(sign, &json), 0);
    QCOMPARE(json.value(QStringLiteral("ok")), QJsonValue(true));
    // 256 bytes are 2048 bits, the size of the RSA key, because an RSA signature is as long as its
    // modulus.
    QCOMPARE(json.value(QStringLiteral("signatureBytes")), QJsonValue(256));

    QCOMPARE(run({"verify-manifest", "--key", path(key), out}, &json), ok ? 0 : 1);
    QCOMPARE(json.value(QStringLiteral("ok")), QJsonValue(ok));
    // On a mismatch only the start of the message is compared; what follows "(key " is left open.
    if (ok)
        QCOMPARE(json.value(QStringLiteral("message")), QJsonValue(QStringLiteral("signature verified")));
    else
        QVERIFY(json.value(QStringLiteral("message")).toString().startsWith(
            QStringLiteral("the signature does not match the manifest (key ")));

    // The signed file keeps every member, unsigned ones included.
    const QJsonObject written = QJsonDocument::fromJson(TestSupport::readFile(out)).object();
    // The canonical text has no notes, so the signature would still verify if signing had dropped
    // them.
    QCOMPARE(written.value(QStringLiteral("notes")), QJsonValue(QStringLiteral("n")));
}

void TestUpdateTool::specialFileArguments_data()
{
    QTest::addColumn<QStringList>("args"); // "{special}" stands for the folder or pipe
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // in the printed document

    const QString folderWords = QStringLiteral("file to open is a directory");
    struct Row
    {
        const char *name;
        QStringList args;
        QString expected; // "{why}": "not a regular file", or for a folder the words below
        // Says whose words a folder gets: true for QFile's own message, false for "not a regular
        // file". A pipe gets the latter either way.
        bool folderInQFileWords;
    };
    // Each expected text is a piece of the printed JSON and not a document of its own, which is
    // why file-version looks for "version":"" with its quotes.
    const QList<Row> rows = {
        {"verify-manifest-key", {"verify-manifest", "--key", "{special}", "{dir}/sigonly.json"},
         "unable to read update public key: {why}", true},
        {"verify-update-key", {"verify-update", "--key", "{special}", "{dir}/signed-update"},
         "unable to read update public key: {why}", true},
        {"get-ca", {"get", "--ca", "{special}", "{https}/hello"}, "VANTREL_UPDATE_CA: unable to read {special}: {why}", true},
        {"sha256", {"sha256", "{special}"}, "not a regular file: {special}", false},
        {"verify-sha256", {"verify-sha256", "{special}", "aa"}, "not a regular file: {special}", false},
        {"extract", {"extract", "{special}", "{dir}/special-out"}, "zip not found: {special}", false},
        {"file-version", {"file-version", "{special}"}, R"("version":"")", false},
        {"publish-description", {"publish", "--key", "{dir}/release.key", "--out", "{dir}/pub-{kind}", "{special}"},
         "not a regular file: {special}", false},
        {"publish-key", {"publish", "--key", "{special}", "--out", "{dir}/pubkey-{kind}", "{dir}/nothing.json"},
         "unable to read private key: {special}", false},
    };
    for (const char *kind : {"folder", "fifo"}) {
        const bool folder = QLatin1String(kind) == QLatin1String("folder");
        if (!folder && !TestSupport::hasFifos())
            continue;
        for (const Row &row : rows) {
            QString expected = row.expected;
            // For get-ca a folder gives "file to open is a directory" and a pipe "not a regular
            // file". Texts without {why} pass through unchanged.
            expected.replace(QStringLiteral("{why}"), folder && row.folderInQFileWords ? folderWords
                                                                                       : QStringLiteral("not a regular file"));
            QTest::addRow("%s-%s", row.name, kind) << row.args << QString::fromLatin1(kind) << expected;
        }
    }
}

// A pipe nobody writes to would block a reader forever: each file the tool reads from its command line
// is refused at once, in the words it has always used.
void TestUpdateTool::specialFileArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    const QString special = path(QStringLiteral("special-%1").arg(kind));
    // Made by the first row of its kind and shared by the later ones, so a command must leave it
    // in place.
    if (!QFileInfo::exists(special))
        QVERIFY(kind == QLatin1String("folder") ? QDir().mkdir(special) : TestSupport::makeFifo(special));
    // Resolves the two names known only to the running row, then hands the text to expand() for
    // the shared ones.
    const auto fill = [&](QString text) {
        text.replace(QStringLiteral("{special}"), special);
        text.replace(QStringLiteral("{kind}"), kind);
        return expand({text}).first();
    };
    for (QString &arg : args)
        arg = fill(arg);

    QJsonObject json;
    QByteArray err;
    // Called directly because run() has no parameter for the environment or for the limit of
    // 20000. Every row here expects exit code 1, a failure and not a usage error.
    QCOMPARE(ToolProcess::run(QStringLiteral(VANTREL_TOOL), args, &json, &err, QProcessEnvironment::systemEnvironment(),
                              20000),
             1);
    // Written out again in compact form, so the expected pieces match without regard to the
    // spacing the tool printed.
    const QByteArray printed = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QVERIFY2(printed.contains(fill(expected).toUtf8()), printed.constData());
}

QTEST_GUILESS_MAIN(TestUpdateTool)
#include "tst_updatetool.moc"
