/*
 * Exercises manifest signature checks, PEM key loading and file digests, using keys generated for
 * the run as well as stored fixtures. The setup step creates the keys and their files once, and
 * later tests share them. A typical case signs the canonical text of BaseManifest, puts the
 * signature into the manifest, alters the text or the key, and compares both verdict and message.
 * Cases about the default key location pass an empty key path, so they install keys in the config
 * folder beside the executable and remove them before judging the result.
 */
#include "env/apppaths.h"
#include "update/trust/filehash.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"
#include "update/trust/verifiedcopy.h"

#include "testkeys.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The detail texts inside "RSA signature verification failed (...)" name the library that failed.
#ifdef Q_OS_WIN
const QString kKeyNotDer = QStringLiteral("RSA signature verification failed (CryptDecodeObjectEx failed: …");
// An EC key gets as far as the verify call here, whereas the other branch expects it to be turned
// down as not RSA. The closing … in these constants tells failures() to compare just the text
// before it.
const QString kKeyNotRsa = QStringLiteral("RSA signature verification failed (BCryptVerifySignature direct=0x…");
const QString kSignatureMismatch = QStringLiteral(
    "the signature does not match the manifest (key update.pub); RSA signature verification failed (BCryptVerifySignature direct=0x…");
// This is a regular expression for the complete detail text, which wrongKeyMessage() embeds in a
// larger pattern. It requires a result for both byte orders of the signature from both Windows
// interfaces.
const QString kMismatchDetail = QStringLiteral(
    "BCryptVerifySignature direct=0x[0-9A-F]+ reversed=0x[0-9A-F]+; CryptVerifySignature direct=\\d+ reversed=\\d+");
#else
const QString kKeyNotDer = QStringLiteral("RSA signature verification failed (d2i_PUBKEY failed: …");
const QString kKeyNotRsa = QStringLiteral("RSA signature verification failed (public key is not RSA…");
const QString kSignatureMismatch = QStringLiteral(
    "the signature does not match the manifest (key update.pub); RSA signature verification failed (EVP_PKEY_verify direct=…");
// The values are matched loosely with .+, so the test relies on both byte orders being reported
// and not on how OpenSSL words its result.
const QString kMismatchDetail = QStringLiteral("EVP_PKEY_verify direct=.+ reversed=.+");
#endif

// Every signed member present, plus an unsigned component version.
const char BaseManifest[] =
    R"({"schemaVersion":1,"publishedAt":"2024-05-01",)"
    R"("runtime":{"version":"1.4.0","minVersion":"1.0.0","setupUrl":"Runtime_1.4.0.exe","setupSha256":"aa11"},)"
    R"("launcher":{"version":"2.0.0","setupUrl":"Launcher_2.0.0.exe","setupSha256":"bb22"},)"
    R"("editor":{"minVersion":"0.9","setupUrl":"Editor_3.1.0.exe","setupSha256":"cc33"},)"
    R"("pythonTools":{"setupUrl":"Python_3.11.0.exe","setupSha256":"dd44"},)"
    R"("plugins":[{"id":"core","minVersion":"1.0","path":"plugins/CoreRoutines.dll"}],)"
    R"("projects":[{"name":"demo","version":"1.0.2","zipUrl":"demo.zip","zipSha256":"ab"}],)"
    R"("signature":"%SIG%"})";

// Gives lower-case hex without separators, the form in which the verification messages and
// sha256OfFile() are expected to print a digest.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Turns a signature from PKCS#1 order, most significant byte first, into the
// least-significant-first order that CryptoAPI uses. The argument is taken by value, so the
// caller's array keeps its order.
QByteArray reversedBytes(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

// Qt Test runs initTestCase() first and then the other slots in order of declaration, all on this
// one object. A slot named like a test plus _data supplies that test's rows, and the test body
// runs once per row.
class TestSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedManifestEdits_data();
    void signedManifestEdits();
    void signatureForms_data();
    void signatureForms();
    void failures_data();
    void failures();
    void wrongKeyMessage();
    void loneSurrogates_data();
    void loneSurrogates();
    void keyFileForms_data();
    void keyFileForms();
    void defaultKeyPath();
    void keyRotation_data();
    void keyRotation();
    void fileDigest_data();
    void fileDigest();
    void fileCheck_data();
    void fileCheck();
    void fixedFixtures_data();
    void fixedFixtures();

private:
    QString signedManifest(const QString &manifest, const QByteArray &signature) const;
    QByteArray sign(const QString &manifest) const;
    QString writeKey(const QString &name, const QByteArray &text);

    // Holds the generated key files and the scratch files of the digest tests. QTemporaryDir
    // deletes the folder with its contents when the test object goes away.
    QTemporaryDir m_dir;
    // Signs the manifests in nearly every test; its public half is the file at m_keyPath.
    TestKeys::KeyPair m_key;
    // A sound RSA key that did not sign the manifest. It separates "wrong key" from "broken key"
    // and plays the untrusted signer in keyRotation().
    TestKeys::KeyPair m_otherKey;
    QString m_keyPath;
    QString m_otherKeyPath;
    // A well-formed public key of the wrong algorithm, used to reach the error for keys that are
    // not RSA.
    QString m_ecKeyPath;
};

void TestSignature::initTestCase()
{
    // Comes before any path lookup, so that QStandardPaths answers with test locations instead of
    // the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_key = TestKeys::makeRsaKey();
    m_otherKey = TestKeys::makeRsaKey();
    QVERIFY(!m_key.publicPem.isEmpty() && !m_key.privatePem.isEmpty());
    // The file name matters: the expected messages contain "(key update.pub)", and failures()
    // finds this file again by that name.
    m_keyPath = writeKey(QStringLiteral("update.pub"), m_key.publicPem);
    m_otherKeyPath = writeKey(QStringLiteral("other.pub"), m_otherKey.publicPem);
    m_ecKeyPath = writeKey(QStringLiteral("ec.pub"), TestKeys::makeEcPublicPem());
}

QString TestSignature::writeKey(const QString &name, const QByteArray &text)
{
    const QString path = m_dir.filePath(name);
    TestSupport::writeFile(path, text);
    return path;
}

// Signs the canonical text of the manifest with its %SIG% marker emptied. This works because the
// signature's own value is not part of the canonical text; otherwise inserting the signature later
// would invalidate it. A signing failure is logged and yields an empty array.
QByteArray TestSignature::sign(const QString &manifest) const
{
    const QString text = QString(manifest).replace(QStringLiteral("%SIG%"), QString());
    const Result<QByteArray> signature = signRsaSha256(m_key.privatePem, canonicalManifestText(text).toUtf8());
    if (!signature)
        qWarning("signing failed: %s", qPrintable(signature.error()));
    return signature.valueOr(QByteArray());
}

// Puts the Base64 signature in place of the %SIG% marker, working on a copy because replace()
// changes its object. A manifest without the marker comes back unchanged.
QString TestSignature::signedManifest(const QString &manifest, const QByteArray &signature) const
{
    return QString(manifest).replace(QStringLiteral("%SIG%"), QString::fromLatin1(signature.toBase64()));
}

void TestSignature::signedManifestEdits_data()
{
    // Pairs of (text, replacement) applied to the signed manifest.
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<bool>("verifies");

    QTest::newRow("as-signed") << QStringList() << true;
    // Two edits move a member: the first deletes schemaVersion from the front, the second puts it
    // back just before signature. The canonical text must therefore not depend on member order.
    QTest::newRow("members-reordered") << QStringList{R"("schemaVersion":1,)", "", R"("signature":)",
                                                      R"("schemaVersion":1,"signature":)"}
                                       << true;
    QTest::newRow("record-members-reordered")
        << QStringList{R"({"name":"demo","version":"1.0.2",)", R"({"version":"1.0.2",)", R"("zipSha256":"ab"})",
                       R"("zipSha256":"ab","name":"demo"})"}
        << true;
    // Commas, colons and opening braces occur in this manifest only as JSON punctuation, and
    // Base64 contains none of them. The inserted spaces and line breaks thus land between tokens
    // and leave the values alone.
    QTest::newRow("white-space") << QStringList{",", ",\r\n    ", ":", " : ", "{", "{ "} << true;
    // A member the canonical text does not list can be added without breaking the signature, so
    // nothing may treat such a member as authenticated. The next row shows the same inside a
    // project record.
    QTest::newRow("unlisted-top-member") << QStringList{R"("schemaVersion":1,)",
                                                        R"("releaseNotes":"fixes","schemaVersion":1,)"}
                                         << true;
    QTest::newRow("unlisted-record-member") << QStringList{R"("name":"demo",)", R"("name":"demo","size":12,)"}
                                            << true;
    // A component's version is not covered by the signature, whether changed as here or added as
    // in the next row. A project's version is covered, as the project-version row below shows.
    QTest::newRow("component-version") << QStringList{R"("version":"1.4.0")", R"("version":"9.9.9")"} << true;
    QTest::newRow("component-version-added") << QStringList{R"("pythonTools":{)", R"("pythonTools":{"version":"3",)"}
                                             << true;

    // From here on each row changes something the signature covers, one thing at a time, so a
    // failing row points at the member that dropped out of the canonical text.
    QTest::newRow("schema-version") << QStringList{R"("schemaVersion":1,)", R"("schemaVersion":2,)"} << false;
    QTest::newRow("published-at") << QStringList{"2024-05-01", "2024-05-02"} << false;
    // The closing quote in the search text limits the edit to the runtime component; the plugin's
    // minVersion is "1.0" and does not match.
    QTest::newRow("component-min-version") << QStringList{R"("minVersion":"1.0.0")", R"("minVersion":"1.0.1")"}
                                           << false;
    QTest::newRow("component-setup-url") << QStringList{"Editor_3.1.0.exe", "Editor_3.1.1.exe"} << false;
    // Digests are signed as written, so dd44 and DD44 count as different here, although the file
    // check further down ignores case.
    QTest::newRow("component-setup-sha") << QStringList{R"("dd44")", R"("DD44")"} << false;
    // The added minVersion is empty, yet verification must fail: the canonical text has to
    // distinguish an absent member from one that is present but empty.
    QTest::newRow("component-member-added") << QStringList{R"("pythonTools":{)", R"("pythonTools":{"minVersion":"",)"}
                                            << false;
    QTest::newRow("component-removed") << QStringList{R"("launcher":{"version":"2.0.0","setupUrl":"Launcher_2.0.0.exe","setupSha256":"bb22"},)", ""}
                                       << false;
    QTest::newRow("plugin-id") << QStringList{R"("id":"core")", R"("id":"Core")"} << false;
    QTest::newRow("plugin-path") << QStringList{"plugins/CoreRoutines.dll", "plugins/Other.dll"} << false;
    QTest::newRow("plugin-min-version") << QStringList{R"("minVersion":"1.0",)", R"("minVersion":"1.1",)"} << false;
    QTest::newRow("project-name") << QStringList{R"("name":"demo")", R"("name":"demo2")"} << false;
    QTest::newRow("project-version") << QStringList{R"("version":"1.0.2")", R"("version":"1.0.3")"} << false;
    QTest::newRow("project-zip-url") << QStringList{"demo.zip", "demo2.zip"} << false;
    QTest::newRow("project-zip-sha") << QStringList{R"("zipSha256":"ab")", R"("zipSha256":"ac")"} << false;
    // Even a record with no members changes the canonical text, so entries cannot be appended to
    // the list unnoticed.
    QTest::newRow("second-project") << QStringList{R"("zipSha256":"ab"})", R"("zipSha256":"ab"},{})"} << false;
}

void TestSignature::signedManifestEdits()
{
    QFETCH(QStringList, edits);
    QFETCH(bool, verifies);

    // The edits never touch the Base64 text of the signature.
    QString manifest = signedManifest(QString::fromUtf8(BaseManifest), sign(QString::fromUtf8(BaseManifest)));
    // Takes the list two at a time, and replace() acts on every occurrence, with later pairs
    // seeing the outcome of earlier ones. An empty list leaves the manifest as signed.
    for (int i = 0; i + 1 < edits.size(); i += 2)
        manifest.replace(edits.at(i), edits.at(i + 1));

    const VerifyResult result = verifyManifest(manifest, m_keyPath);
    QCOMPARE(result.ok, verifies);
    if (verifies)
        QCOMPARE(result.message, QStringLiteral("signature verified"));
    else
        QVERIFY2(result.message.startsWith(QStringLiteral(
                     "the signature does not match the manifest (key update.pub); RSA signature verification failed (")),
                 qPrintable(result.message));
}

// The signed name has a ? wherever the used name has a lone surrogate. If surrogates became ? on
// the way to UTF-8, both names would give the same bytes and the signature would match, so these
// rows demand an explicit rejection instead.
void TestSignature::loneSurrogates_data()
{
    QTest::addColumn<QString>("signedName"); // the zip name that was signed
    QTest::addColumn<QString>("usedName");   // what the manifest says instead
    QTest::addColumn<QString>("message");

    const QString rejected = QStringLiteral("manifest holds a lone surrogate (U+%1)");
    QTest::newRow("escaped-high") << "demo?.zip" << "demo\\ud800.zip" << rejected.arg("D800");
    QTest::newRow("escaped-low") << "demo?.zip" << "demo\\udfff.zip" << rejected.arg("DFFF");
    QTest::newRow("raw-high") << "demo?.zip" << QStringLiteral("demo") + QChar(0xD834) + QStringLiteral(".zip")
                              << rejected.arg("D834");
    // Two surrogates in the wrong order do not form a pair. The low one, DE00, comes first and is
    // the one the message reports.
    QTest::newRow("escaped-pair-reversed") << "demo??.zip" << "demo\\ude00\\ud83d.zip" << rejected.arg("DE00");
    // A proper pair is a character like any other.
    QTest::newRow("escaped-pair-signed") << QStringLiteral("demo") + QString::fromUtf8("😀") + QStringLiteral(".zip")
                                         << "demo\\ud83d\\ude00.zip" << "signature verified";
}

void TestSignature::loneSurrogates()
{
    QFETCH(QString, signedName);
    QFETCH(QString, usedName);
    QFETCH(QString, message);
    const QString base = QString::fromUtf8(BaseManifest).replace(QStringLiteral("demo.zip"), signedName);
    // Signs first and swaps the name afterwards. The swap cannot hit the signature, because the
    // Base64 alphabet has neither the dot nor the question mark found in these names.
    const QString manifest = signedManifest(base, sign(base)).replace(signedName, usedName);

    const VerifyResult result = verifyManifest(manifest, m_keyPath);
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, message == QLatin1String("signature verified"));
}

// Lists ways the same signature may be written that must all be accepted: either byte order, and
// Base64 that is wrapped or padded with white space.
void TestSignature::signatureForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("pkcs1-order") << "direct";
    QTest::newRow("reversed-order") << "reversed";
    QTest::newRow("broken-over-lines") << "lines";
    QTest::newRow("crlf-lines-and-padding-space") << "crlf";
}

void TestSignature::signatureForms()
{
    QFETCH(QString, form);
    // Removes the whole signature member, comma included, since this test passes the signature
    // separately. sign() then finds no marker to empty and signs the text as it is.
    const QString manifest = QString::fromUtf8(BaseManifest).replace(QStringLiteral(",\"signature\":\"%SIG%\""), QString());
    QByteArray signature = sign(manifest);
    if (form == QLatin1String("reversed"))
        signature = reversedBytes(signature);
    QString base64 = QString::fromLatin1(signature.toBase64());
    if (form == QLatin1String("lines") || form == QLatin1String("crlf")) {
        const QString separator = form == QLatin1String("lines") ? QStringLiteral("\n") : QStringLiteral("\r\n");
        QString broken;
        // Wraps at 64 characters. A 256-byte signature has 344 Base64 characters, giving five full
        // lines and one of 24, and the last line gets a separator too.
        for (int i = 0; i < base64.size(); i += 64)
            broken += base64.mid(i, 64) + separator;
        base64 = form == QLatin1String("crlf") ? QStringLiteral("  ") + broken + QStringLiteral("  ") : broken;
    }
    const VerifyResult result = verifyManifestWithSignature(manifest, base64, m_keyPath);
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.message, QStringLiteral("signature verified"));

    // Repeats the check one layer down with the raw bytes. In the reversed row these are still
    // reversed, so accepting both byte orders is the job of verifyRsaSha256() itself.
    QVERIFY(verifyRsaSha256(readPemPublicKey(QString::fromLatin1(m_key.publicPem)),
                            canonicalManifestText(manifest).toUtf8(), signature)
                .ok());
}

// Each row breaks one step of verification and expects the message belonging to that step. AAAA
// stands in where a signature must decode as Base64 but need not be genuine: its four characters
// give three bytes.
void TestSignature::failures_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("signature"); // "<member>" reads it from the manifest
    QTest::addColumn<QString>("keyFile");   // name under the temporary folder; "<missing>" for none
    QTest::addColumn<QString>("keyText");   // written to keyFile unless empty and keyFile is update.pub
    QTest::addColumn<QString>("expected");  // the message, or its start when it ends with "…"

    const QString member = QStringLiteral("<member>");
    QTest::newRow("root-is-array") << R"([{"signature":"AAAA"}])" << member << "update.pub" << "" << "manifest JSON is invalid";
    QTest::newRow("not-json") << "{oops" << member << "update.pub" << "" << "manifest JSON is invalid";
    QTest::newRow("empty-text") << "" << "AAAA" << "update.pub" << "" << "manifest JSON is empty";
    QTest::newRow("blank-text") << " \n\t" << "AAAA" << "update.pub" << "" << "manifest JSON is empty";
    // A missing, non-string or blank signature member is reported the same way, as an empty
    // signature.
    QTest::newRow("no-signature-member") << R"({"schemaVersion":1})" << member << "update.pub" << "" << "signature is empty";
    QTest::newRow("signature-not-string") << R"({"schemaVersion":1,"signature":12})" << member << "update.pub" << ""
                                          << "signature is empty";
    QTest::newRow("signature-blank") << R"({"schemaVersion":1,"signature":"  "})" << member << "update.pub" << ""
                                     << "signature is empty";
    QTest::newRow("key-missing") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "<missing>" << ""
                                 << "update public key not found: %DIR%/missing.pub";
    QTest::newRow("invalid-json-after-key-check") << "{oops" << "AAAA" << "update.pub" << "" << "manifest JSON is invalid";
    // The file exists but has no content. The expected message ends right after the colon, as
    // there is no system error to append, and it is compared in full.
    QTest::newRow("key-empty") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "empty.pub" << ""
                               << "unable to read update public key: ";
    QTest::newRow("key-no-pem") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "nopem.pub"
                                << "just some text\n" << "update public key PEM is invalid";
    // The BEGIN line without its END line must count as invalid PEM, not as a key that runs to the
    // end of the file.
    QTest::newRow("key-unterminated-pem") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "half.pub"
                                          << "-----BEGIN PUBLIC KEY-----\nAAAA\n" << "update public key PEM is invalid";
    QTest::newRow("signature-no-base64") << R"({"schemaVersion":1,"signature":"!!!!"})" << member << "update.pub"
                                         << "" << "signature base64 is invalid";
    // The PEM frame is correct here but the decoded bytes are not a key structure, so the failure
    // comes from the crypto library and its text differs by platform.
    QTest::newRow("key-not-der") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "garbage.pub"
                                 << "-----BEGIN PUBLIC KEY-----\nAAAAAAAA\n-----END PUBLIC KEY-----\n"
                                 << kKeyNotDer;
    QTest::newRow("key-not-rsa") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "ec.pub" << ""
                                 << kKeyNotRsa;
    // Three signature bytes cannot fit the RSA key. This is reported as an ordinary mismatch, not
    // as a separate length error.
    QTest::newRow("signature-too-short") << R"({"schemaVersion":1,"signature":"AAAA"})" << member << "update.pub" << ""
                                         << kSignatureMismatch;
}

void TestSignature::failures()
{
    QFETCH(QString, manifest);
    QFETCH(QString, signature);
    QFETCH(QString, keyFile);
    QFETCH(QString, keyText);
    QFETCH(QString, expected);

    QString keyPath = m_dir.filePath(keyFile == QLatin1String("<missing>") ? QStringLiteral("missing.pub") : keyFile);
    // Writes just the key files that belong to a single row. update.pub and ec.pub come from
    // initTestCase() and must keep their content for other tests, and the missing one must stay
    // missing.
    if (keyFile != QLatin1String("update.pub") && keyFile != QLatin1String("ec.pub") && keyFile != QLatin1String("<missing>"))
        TestSupport::writeFile(keyPath, keyText.toUtf8());

    // The <member> marker chooses the entry point: verifyManifest() takes the signature out of the
    // JSON, while verifyManifestWithSignature() is handed it.
    const VerifyResult result = signature == QLatin1String("<member>")
        ? verifyManifest(manifest, keyPath)
        : verifyManifestWithSignature(manifest, signature, keyPath);
    QVERIFY(!result.ok);
    expected.replace(QStringLiteral("%DIR%"), m_dir.path());
    // U+2026 is the … that marks an expectation as a prefix. It is cut off before comparing, and
    // without it the whole message must be equal.
    if (expected.endsWith(QChar(0x2026)))
        QVERIFY2(result.message.startsWith(expected.chopped(1)), qPrintable(result.message));
    else
        QCOMPARE(result.message, expected);
}

void TestSignature::wrongKeyMessage()
{
    const QString manifest = QString::fromUtf8(BaseManifest);
    const QString text = signedManifest(manifest, sign(manifest));
    const VerifyResult result = verifyManifest(text, m_otherKeyPath);
    QVERIFY(!result.ok);

    // Computed from the manifest with the signature already inserted. Its hash must match the one
    // in the message, which lets a maintainer compare canonical texts when a real manifest fails.
    const QString canonical = canonicalManifestText(text);
    // Anchored at both ends so that extra text in the message is noticed too. The file name is
    // escaped because its dot would otherwise match any character.
    const QRegularExpression form(QStringLiteral("^the signature does not match the manifest \\(key ")
                                  + QRegularExpression::escape(QFileInfo(m_otherKeyPath).fileName())
                                  + QStringLiteral("\\); RSA signature verification failed \\(") + kMismatchDetail
                                  + QStringLiteral("\\), key=(.+), canonical_sha256=([0-9a-f]{64}), sig_bytes=(\\d+)$"));
    const QRegularExpressionMatch match = form.match(result.message);
    QVERIFY2(match.hasMatch(), qPrintable(result.message));
    QCOMPARE(match.captured(1), m_otherKeyPath);
    QCOMPARE(match.captured(2), sha256Hex(canonical.toUtf8()));
    // 256 bytes is the signature length of a 2048-bit RSA key, so this number has to change if
    // makeRsaKey() changes its key size.
    QCOMPARE(match.captured(3), QStringLiteral("256"));
}

void TestSignature::keyFileForms_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("crlf");

    QTest::newRow("plain") << QByteArray() << QByteArray() << false;
    QTest::newRow("byte-order-mark") << QByteArray("\xEF\xBB\xBF") << QByteArray() << false;
    QTest::newRow("comments-before-and-after") << QByteArray("# release key 2024\n# keep safe\n")
                                               << QByteArray("trailing notes\n") << false;
    // Combines a byte order mark with CRLF line ends, as a key file saved by a Windows editor may
    // have.
    QTest::newRow("crlf-lines") << QByteArray("\xEF\xBB\xBF") << QByteArray("\r\n") << true;
    // The first block decides. The second holds no usable key, so reading the last block or
    // joining the two would make verification fail.
    QTest::newRow("second-block-ignored") << QByteArray()
                                          << QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
                                          << false;
}

void TestSignature::keyFileForms()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, crlf);

    // Works on a copy, as the CRLF conversion must not reach the shared key that other tests write
    // out.
    QByteArray pem = m_key.publicPem;
    if (crlf)
        pem.replace("\n", "\r\n");
    const QString path = writeKey(QStringLiteral("form.pub"), before + pem + after);

    const QString manifest = QString::fromUtf8(BaseManifest);
    const VerifyResult result = verifyManifest(signedManifest(manifest, sign(manifest)), path);
    QVERIFY2(result.ok, qPrintable(result.message));
}

void TestSignature::defaultKeyPath()
{
    const QString manifest = QString::fromUtf8(BaseManifest);
    const QString text = signedManifest(manifest, sign(manifest));

    const QString before = AppPaths::updatePublicKeyPath();
    // An empty key path asks for the default key. If none is installed, the message must name the
    // place that was searched.
    if (!QFileInfo::exists(before))
        QCOMPARE(verifyManifest(text, QString()).message, QStringLiteral("update public key not found: %1").arg(before));

    // The key installed beside the executable is the default when the configuration folder is there.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/config/update.pub");
    QVERIFY(TestSupport::writeFile(installed, m_key.publicPem));
    // Asked after the write, when the config folder is certain to exist, because the default path
    // depends on that folder.
    const bool isDefault = AppPaths::updatePublicKeyPath() == installed;
    const VerifyResult found = verifyManifest(text, QString());
    // Removed before the skip and the verdict, since both macros can return from the function and
    // would leave a key behind for later tests.
    QFile::remove(installed);
    if (!isDefault)
        QSKIP("the configuration folder of this layout is elsewhere");
    QVERIFY2(found.ok, qPrintable(found.message));
}

void TestSignature::keyRotation_data()
{
    QTest::addColumn<int>("signer"); // 0 the main key, 1 the rotation key, 2 a key nobody trusts
    QTest::addColumn<bool>("mainKeyInstalled");
    QTest::addColumn<QString>("keyName"); // empty: rejected

    QTest::newRow("main-key") << 0 << true << "update.pub";
    QTest::newRow("rotation-key") << 1 << true << "update.d/2027.pub";
    QTest::newRow("rotation-key-main-gone") << 1 << false << "update.d/2027.pub";
    // The signer's public key does lie in update.d, but in notes.txt. Loading files there without
    // regard to their extension would make this row verify.
    QTest::newRow("untrusted-key") << 2 << true << "";
}

void TestSignature::keyRotation()
{
    QFETCH(int, signer);
    QFETCH(bool, mainKeyInstalled);
    QFETCH(QString, keyName);

    const TestKeys::KeyPair rotation = TestKeys::makeRsaKey();
    // Indexed by the signer column: 0, 1 and 2 choose the main, the rotation and the untrusted
    // key.
    const TestKeys::KeyPair *keys[] = {&m_key, &rotation, &m_otherKey};
    const QString config = QCoreApplication::applicationDirPath() + QStringLiteral("/config");
    const QString mainKey = config + QStringLiteral("/update.pub");
    const QString rotationKey = config + QStringLiteral("/update.d/2027.pub");
    const QString decoy = config + QStringLiteral("/update.d/notes.txt");
    if (mainKeyInstalled)
        QVERIFY(TestSupport::writeFile(mainKey, m_key.publicPem));
    QVERIFY(TestSupport::writeFile(rotationKey, rotation.publicPem));
    QVERIFY(TestSupport::writeFile(decoy, m_otherKey.publicPem)); // not a .pub: not trusted
    const bool isDefault = QFileInfo(AppPaths::configDir()).absoluteFilePath() == QFileInfo(config).absoluteFilePath();

    const QString manifest = QString::fromUtf8(BaseManifest);
    const QString unsignedText = QString(manifest).replace(QStringLiteral("%SIG%"), QString());
    // Calls signRsaSha256() directly because sign() is tied to the main key, while here the signer
    // varies by row.
    const Result<QByteArray> signature =
        signRsaSha256(keys[signer]->privatePem, canonicalManifestText(unsignedText).toUtf8());
    QVERIFY2(signature.ok(), qPrintable(signature.error()));
    const VerifyResult result = verifyManifest(signedManifest(manifest, *signature), QString());
    // Clears both places before the results are judged. The row without a main key depends on
    // this, as the rows before it installed one at the same path.
    QFile::remove(mainKey);
    QDir(config + QStringLiteral("/update.d")).removeRecursively();
    if (!isDefault)
        QSKIP("the configuration folder of this layout is elsewhere");

    QCOMPARE(result.ok, !keyName.isEmpty());
    if (result.ok) {
        QCOMPARE(result.message, QStringLiteral("signature verified"));
        QCOMPARE(result.keyName, keyName);
        // The reported key hash covers the bytes readPemPublicKey() returns, not the text of the
        // PEM file, so comments or line ends in the file do not alter it.
        QCOMPARE(result.keySha256, sha256Hex(readPemPublicKey(QString::fromLatin1(keys[signer]->publicPem))));
    } else {
        QVERIFY2(result.message.startsWith(QStringLiteral("the signature does not match the manifest (key ")), qPrintable(result.message));
        QVERIFY2(result.message.contains(QStringLiteral("key=%1,").arg(mainKey)), qPrintable(result.message));
        // The count is 1 although update.d held two files, which shows that the decoy was not even
        // tried as a key.
        QVERIFY2(result.message.endsWith(QStringLiteral("; 1 more trusted keys in update.d did not verify either")),
                 qPrintable(result.message));
    }
}

void TestSignature::fileDigest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // An empty file is valid input with the well-known SHA-256 of zero bytes, not an error.
    QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // 2 MiB plus 17 bytes, 2097169 in total, so reading in blocks of any even size ends with a
    // partial block. The array starts uninitialised and the loop below must set every byte.
    QByteArray large(1024 * 1024 * 2 + 17, Qt::Uninitialized);
    // The product's low byte repeats every 256 positions, and the shifted index alters it every
    // 512. Byte 0 is 0 while byte 512 is 1, so neighbouring stretches of 512 bytes differ.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 131) ^ (i >> 9));
    QTest::newRow("across-chunks") << large << sha256Hex(large);
}

void TestSignature::fileDigest()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("digest.bin"));
    QVERIFY(TestSupport::writeFile(path, content));
    const Result<QString> digest = sha256OfFile(path);
    QVERIFY2(digest.ok(), qPrintable(digest.error()));
    QCOMPARE(*digest, expected);
    QVERIFY(digest.error().isEmpty());
}

void TestSignature::fileCheck_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    const QString abc = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("same") << "abc.bin" << abc << true << "SHA256 verified";
    // White space around the expected digest and the case of its letters do not count.
    QTest::newRow("upper-case-trailing-space") << "abc.bin" << abc.toUpper() + QStringLiteral(" \n") << true
                                               << "SHA256 verified";
    // The message quotes the expected digest trimmed but in its original upper case, next to the
    // computed one in lower case.
    QTest::newRow("different") << "abc.bin" << QStringLiteral(" %1 ").arg(QString(64, QLatin1Char('A'))) << false
                               << QStringLiteral("SHA256 mismatch for %FILE% (expected %1, got %2)")
                                      .arg(QString(64, QLatin1Char('A')), abc);
    QTest::newRow("expected-empty") << "abc.bin" << "" << false << "expected SHA256 is empty";
    QTest::newRow("expected-blank") << "abc.bin" << " \t " << false << "expected SHA256 is empty";
    QTest::newRow("file-missing") << "missing.bin" << abc << false << "<open-error>";
    // Asked of the opened handle: a pipe neither blocks the open nor is read.
    QTest::newRow("named-pipe") << "pipe.bin" << abc << false << "not a regular file: %FILE%";
    QTest::newRow("folder") << "folder.bin" << abc << false << "not a regular file: %FILE%";
    QTest::newRow("device") << "/dev/null" << abc << false << "not a regular file: %FILE%";
}

void TestSignature::fileCheck()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    QVERIFY(TestSupport::writeFile(m_dir.filePath(QStringLiteral("abc.bin")), "abc"));
    // /dev/null is already absolute and is used as it stands; the other names are placed in the
    // temporary folder.
    const QString path = QDir::isAbsolutePath(file) ? file : m_dir.filePath(file);
    if (file == QLatin1String("pipe.bin")) {
#ifdef Q_OS_UNIX
        if (!QFileInfo::exists(path))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
        QSKIP("FIFOs are a POSIX thing");
#endif
    }
    if (file == QLatin1String("folder.bin"))
        QVERIFY(QDir().mkpath(path));
    if (file.startsWith(QLatin1String("/dev/")) && !QFileInfo::exists(file))
        QSKIP("no such device here");
    // The marker is replaced by the error text of a real attempt to open the same path, and the
    // attempt has to fail for that text to mean anything.
    if (message == QLatin1String("<open-error>")) {
        QFile probe(path); // the file system's own words, which differ between platforms
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        message = probe.errorString();
    }
    message.replace(QStringLiteral("%FILE%"), path);

    const VerifyResult result = verifyFileSha256(path, expected);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.message, message);

    // The private copy gives the same verdict, and keeps nothing it did not verify.
    const QString copy = m_dir.filePath(QStringLiteral("copies/abc.copy"));
    // Rows share this target. A copy left by an earlier row would make a rejected file look as if
    // it had been copied. No step here creates the copies folder, so copyVerified() has to.
    QFile::remove(copy);
    const VerifyResult copied = copyVerified(path, copy, expected);
    QCOMPARE(copied.ok, ok);
    // The message must be identical to that of verifyFileSha256(), so it names the source file and
    // not the copy.
    QCOMPARE(copied.message, message);
    QCOMPARE(QFileInfo::exists(copy), ok);
    if (ok)
        QCOMPARE(TestSupport::readFile(copy), QByteArray("abc"));
}

// Manifests signed once with the openssl command: every platform's verifier gives the same verdicts.
void TestSignature::fixedFixtures_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("pkcs1-order") << "pkcs1-order.json" << "release.pub" << true;
    QTest::newRow("reversed-order") << "reversed-order.json" << "release.pub" << true;
    QTest::newRow("value-changed") << "tampered.json" << "release.pub" << false;
    QTest::newRow("one-bit-flipped") << "one-bit-flipped.json" << "release.pub" << false;
    // Uses the same manifest as the first row and changes just the key, so the failure can come
    // from nothing else.
    QTest::newRow("other-key") << "pkcs1-order.json" << "other.pub" << false;
}

void TestSignature::fixedFixtures()
{
    QFETCH(QString, manifest);
    QFETCH(QString, key);
    QFETCH(bool, ok);
    // The macro must expand to a string literal, since QStringLiteral accepts nothing else.
    const QString dir = QStringLiteral(VANTREL_SIGNATURE_FIXTURES) + QLatin1Char('/');
    const QString text = QString::fromUtf8(TestSupport::readFile(dir + manifest));
    // Stops here if the fixture could not be read, instead of letting an empty manifest show up as
    // a wrong verdict.
    QVERIFY(!text.isEmpty());
    const VerifyResult result = verifyManifest(text, dir + key);
    QCOMPARE(result.ok, ok);
    if (ok)
        QCOMPARE(result.message, QStringLiteral("signature verified"));
    else
        QVERIFY2(result.message.startsWith(QStringLiteral("the signature does not match the manifest (key ")), qPrintable(result.message));
}

// Runs the tests under a QCoreApplication without a GUI, which also provides the
// applicationDirPath() used by the default key tests. The moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
