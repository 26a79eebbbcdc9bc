/*
 * Table-driven tests for four pure functions of the update code: picking a version from a JSON
 * record, resolving a package location, taking a file name from it, and rewriting a manifest in
 * canonical form. For every test slot, Qt Test first calls the slot of the same name ending in
 * _data, which fills a table of inputs and expected texts, then runs the test once per row. The
 * rows share no state, so they can be added, removed or reordered freely. An empty expected text
 * stands for "no result".
 */
#include "update/manifestsignature.h"
#include "update/updatemanifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Text that does not parse gives an empty object, not an error. A typing mistake in a row
// therefore behaves like the "empty-record" case.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class TestManifest : public QObject
{
    Q_OBJECT

private slots:
    void targetVersion_data();
    void targetVersion();
    void resolveLocation_data();
    void resolveLocation();
    void cacheFileName_data();
    void cacheFileName();
    void canonicalText_data();
    void canonicalText();
};

void TestManifest::targetVersion_data()
{
    // The names here must match the QFETCH variables in the test slot, and each row must stream
    // its values in this column order.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("expected");

    QTest::newRow("three-parts") << R"({"version":"1.4.0"})" << "1.4.0";
    QTest::newRow("four-parts") << R"({"version":"1.4.0.12"})" << "1.4.0.12";
    QTest::newRow("prefix-and-suffix") << R"({"version":"v2.0.1-rc"})" << "2.0.1";
    QTest::newRow("white-space-around") << R"({"version":"  3.1.4  "})" << "3.1.4";
    // "1.2" has only two groups, too few to count as a version, so the search moves on to setupUrl
    // and finds 1.4.0 there.
    QTest::newRow("two-parts-falls-to-url") << R"({"version":"1.2","setupUrl":"a/Setup_1.4.0.exe"})" << "1.4.0";
    QTest::newRow("number-version-falls-to-url") << R"({"version":3,"setupUrl":"Setup_2.2.2.exe"})" << "2.2.2";
    QTest::newRow("version-wins-over-url") << R"({"version":"1.0.0","setupUrl":"Setup_9.9.9.exe"})" << "1.0.0";
    QTest::newRow("five-groups-keeps-four") << R"({"version":"1.2.3.4.5"})" << "1.2.3.4";
    // Neither text holds three groups, so the result is empty; it is not the partial "2.1".
    QTest::newRow("none-anywhere") << R"({"version":"2.1","setupUrl":"Setup.exe"})" << "";
    QTest::newRow("empty-record") << R"({})" << "";
    QTest::newRow("url-not-a-string") << R"({"setupUrl":["Setup_1.0.0.exe"]})" << "";
}

void TestManifest::targetVersion()
{
    QFETCH(QString, record);
    QFETCH(QString, expected);
    // The temporary from toUtf8() lives until the end of the full expression, so the raw pointer
    // stays valid while object() reads it.
    QCOMPARE(targetVersionOf(object(record.toUtf8().constData())), expected);
}

void TestManifest::resolveLocation_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("sourceDir");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");

    const QString url = QStringLiteral("https://updates.example.com/Vantrelr/Update/manifest.json");
    const QString dir = QStringLiteral("https://updates.example.com/Vantrelr/Update/");

    QTest::newRow("empty") << url << dir << "" << "";
    QTest::newRow("blank") << url << dir << " \t " << "";
    // Without a folder, a location is resolved against the source. A blank one must still give an
    // empty result, not the address of the manifest itself.
    QTest::newRow("blank-without-folder") << url << "" << "  " << "";
    QTest::newRow("relative-joins-folder") << url << dir << "pkg/demo.zip"
                                           << "https://updates.example.com/Vantrelr/Update/pkg/demo.zip";
    QTest::newRow("folder-without-slash") << url << "https://h/Update" << "a.zip" << "https://h/Update/a.zip";
    QTest::newRow("absolute-url-unchanged") << url << dir << "https://cdn.example.com/x/Setup_1.4.0.exe"
                                            << "https://cdn.example.com/x/Setup_1.4.0.exe";
    // A drive letter and colon look like a one-letter URL scheme. The path has to come back
    // unchanged, neither joined to the folder nor treated as a URL.
    QTest::newRow("drive-path-is-no-url") << url << dir << "C:/pkg/demo.zip" << "C:/pkg/demo.zip";
    QTest::newRow("backslash-drive-path") << url << dir << "D:\\pkg\\demo.zip" << "D:\\pkg\\demo.zip";
    QTest::newRow("rooted-path") << url << dir << "/srv/pkg/demo.zip" << "/srv/pkg/demo.zip";
    // Resolved as a URL reference: manifest.json is dropped from the source, then ".." climbs out
    // of Update/, which leaves /Vantrelr/pkg/demo.zip.
    QTest::newRow("no-folder-resolves-against-source")
        << url << "" << "../pkg/demo.zip" << "https://updates.example.com/Vantrelr/pkg/demo.zip";
    QTest::newRow("no-folder-no-url") << "" << "" << "pkg/demo.zip" << "pkg/demo.zip";
    QTest::newRow("offline-folder") << "/media/usb/VantrelrUpdate/manifest.json" << "/media/usb/VantrelrUpdate"
                                    << "Setup_1.4.0.exe" << "/media/usb/VantrelrUpdate/Setup_1.4.0.exe";
}

void TestManifest::resolveLocation()
{
    QFETCH(QString, source);
    QFETCH(QString, sourceDir);
    QFETCH(QString, location);
    QFETCH(QString, expected);
    UpdateManifestState state;
    state.source = source;
    state.sourceDir = sourceDir;
    QCOMPARE(resolvePackageLocation(state, location), expected);
}

void TestManifest::cacheFileName_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("url") << "https://h/a/Setup_1.4.0.exe" << "Setup_1.4.0.exe";
    QTest::newRow("backslashes") << "pkg\\sub\\demo.zip" << "demo.zip";
    QTest::newRow("mixed") << "pkg\\sub/x/demo.zip" << "demo.zip";
    QTest::newRow("bare-name") << "demo.zip" << "demo.zip";
    // Nothing follows the last slash, so the name is empty; code that builds a path from it has to
    // expect that.
    QTest::newRow("trailing-slash") << "https://h/a/" << "";
}

void TestManifest::cacheFileName()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QCOMPARE(packageFileName(location), expected);
}

void TestManifest::canonicalText_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("expected");

    // Unlisted members such as "signature" and "extra" vanish, and the rest follow a fixed order
    // whatever the input order: zipSha256 comes first in the project here but last in the output.
    QTest::newRow("worked-example")
        << R"({"signature":"AAAA","projects":[{"zipSha256":"ab","name":"demo","version":"1.0.2","zipUrl":"demo.zip","extra":5}],"schemaVersion":1,"publishedAt":"2024-05-01"})"
        << R"({"schemaVersion":1,"publishedAt":"2024-05-01","projects":[{"name":"demo","version":"1.0.2","zipUrl":"demo.zip","zipSha256":"ab"}]})";
    // Pins the order of the top-level members. It also shows that a listed name counts only in its
    // own place: "version" is kept in a project but dropped from runtime. The hash "AB" keeps its
    // upper case.
    QTest::newRow("member-order-and-all-members")
        << R"({"projects":[],"plugins":[{"path":"p/x.dll","id":"x","minVersion":"1"}],"pythonTools":{},"editor":{"setupSha256":"e"},"launcher":{"setupUrl":"l"},"runtime":{"version":"9","minVersion":"1.0","setupUrl":"r.exe","setupSha256":"AB"},"publishedAt":"t","schemaVersion":2})"
        << R"({"schemaVersion":2,"publishedAt":"t","runtime":{"minVersion":"1.0","setupUrl":"r.exe","setupSha256":"AB"},"launcher":{"setupUrl":"l"},"editor":{"setupSha256":"e"},"pythonTools":{},"plugins":[{"id":"x","minVersion":"1","path":"p/x.dll"}],"projects":[]})";
    QTest::newRow("schema-whole-float") << R"({"schemaVersion":1.0})" << R"({"schemaVersion":1})";
    QTest::newRow("schema-negative") << R"({"schemaVersion":-2})" << R"({"schemaVersion":-2})";
    QTest::newRow("schema-fraction") << R"({"schemaVersion":2.5})" << R"({"schemaVersion":2.5})";
    QTest::newRow("schema-tenth") << R"({"schemaVersion":0.1})" << R"({"schemaVersion":0.1})";
    QTest::newRow("schema-bool") << R"({"schemaVersion":true})" << R"({"schemaVersion":true})";
    QTest::newRow("schema-string") << R"({"schemaVersion":"3"})" << R"({"schemaVersion":"3"})";
    // A member that is present with an unusable type is written as an empty string, while an
    // absent member is left out altogether.
    QTest::newRow("schema-null") << R"({"schemaVersion":null})" << R"({"schemaVersion":""})";
    QTest::newRow("schema-array") << R"({"schemaVersion":[1]})" << R"({"schemaVersion":""})";
    QTest::newRow("published-not-string") << R"({"publishedAt":20240501})" << R"({"publishedAt":""})";
    QTest::newRow("null-member-kept-empty") << R"({"runtime":{"setupUrl":null}})" << R"({"runtime":{"setupUrl":""}})";
    QTest::newRow("component-not-object") << R"({"editor":"x"})" << R"({"editor":{}})";
    QTest::newRow("plugins-not-array") << R"({"plugins":{"id":"x"}})" << R"({"plugins":[]})";
    // The bad element becomes {} and is not skipped, so the later elements keep their positions.
    QTest::newRow("array-element-not-object") << R"({"projects":[1,{"name":"a"}]})" << R"({"projects":[{},{"name":"a"}]})";
    QTest::newRow("unlisted-members-dropped") << R"({"notes":"x","runtime":{"notes":"y"}})" << R"({"runtime":{}})";
    // Ordinary literals are used because the expected text needs the raw UTF-8 bytes of U+4E2D.
    // Quotes, backslashes and control characters are escaped, the last with short forms where JSON
    // has them; the slash and the non-ASCII character are written as they are.
    QTest::newRow("string-escapes")
        << "{\"publishedAt\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f \\u4e2d\"}"
        << QString::fromUtf8("{\"publishedAt\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f \xe4\xb8\xad\"}");
    // An object with nothing to keep gives "{}", whereas the next rows, whose root is no object,
    // give an empty text.
    QTest::newRow("only-signature") << R"({"signature":"x"})" << "{}";
    QTest::newRow("root-array") << R"([{"schemaVersion":1}])" << "";
    QTest::newRow("not-json") << "schemaVersion: 1" << "";
    QTest::newRow("empty-text") << "" << "";
}

void TestManifest::canonicalText()
{
    QFETCH(QString, manifest);
    QFETCH(QString, expected);
    QCOMPARE(canonicalManifestText(manifest), expected);
}

QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
