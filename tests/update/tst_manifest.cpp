/*
 * Table-driven Qt tests that pin how an update manifest is read: which version a record offers,
 * where its package lives, what text the manifest is reduced to, and when its date makes it stale.
 * Each test slot has a partner with the same name plus _data, which Qt Test runs first to fill a
 * table of named rows. The test then runs once per row, fetches the columns by name, makes one
 * call into the update code and compares the result with the expected column. The class has no
 * fields, so nothing is carried from one row to the next.
 */
#include "update/trust/manifestfreshness.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/updatemanifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Lets a row hold its record as plain JSON text and hands the parsed object to the version tests.
QJsonObject object(const char *json)
{
    // Text that fails to parse gives a null document, whose object() is empty, and no error is
    // raised. A typo in a row's JSON therefore acts like {} and would still pass where the
    // expected value is empty, so check new rows of that kind with care.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Qt Test finds the slots by name through the meta-object, so they must stay private slots, and a
// table must be named exactly after its test plus _data. Functions ending in _data are not run as
// tests themselves.
class TestManifest : public QObject
{
    Q_OBJECT

private slots:
    void targetVersion_data();
    void targetVersion();
    void unsignedVersionConflict_data();
    void unsignedVersionConflict();
    void resolveLocation_data();
    void resolveLocation();
    void cacheFileName_data();
    void cacheFileName();
    void canonicalText_data();
    void canonicalText();
    void publishedAtForms_data();
    void publishedAtForms();
    void staleReason_data();
    void staleReason();
};

// The rows fix the search order: a version member with three or four number groups wins, otherwise
// the file name in setupUrl is searched, otherwise the result is empty. "1.2" has too few groups,
// so that row falls through to Setup_1.4.0.exe and expects 1.4.0.
void TestManifest::targetVersion_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("expected");

    QTest::newRow("three-parts") << R"({"version":"1.4.0"})" << "1.4.0";
    QTest::newRow("four-parts") << R"({"version":"1.4.0.12"})" << "1.4.0.12";
    QTest::newRow("prefix-and-suffix") << R"({"version":"v2.0.1-rc"})" << "2.0.1";
    QTest::newRow("white-space-around") << R"({"version":"  3.1.4  "})" << "3.1.4";
    QTest::newRow("two-parts-falls-to-url") << R"({"version":"1.2","setupUrl":"a/Setup_1.4.0.exe"})" << "1.4.0";
    QTest::newRow("number-version-falls-to-url") << R"({"version":3,"setupUrl":"Setup_2.2.2.exe"})" << "2.2.2";
    QTest::newRow("version-wins-over-url") << R"({"version":"1.0.0","setupUrl":"Setup_9.9.9.exe"})" << "1.0.0";
    // A fifth group does not spoil the match; the first four are kept.
    QTest::newRow("five-groups-keeps-four") << R"({"version":"1.2.3.4.5"})" << "1.2.3.4";
    QTest::newRow("none-anywhere") << R"({"version":"2.1","setupUrl":"Setup.exe"})" << "";
    QTest::newRow("empty-record") << R"({})" << "";
    QTest::newRow("url-not-a-string") << R"({"setupUrl":["Setup_1.0.0.exe"]})" << "";
    // Only the file name of setupUrl counts: an intranet server named by its address is no version.
    QTest::newRow("host-address-is-no-version") << R"({"setupUrl":"https://192.168.10.5:8443/rel/Setup.exe"})" << "";
    // Both the folder 3.9.9 and the file name hold a full version, so this row fails if the whole
    // URL is searched from the left.
    QTest::newRow("file-name-not-folder") << R"({"setupUrl":"https://h/3.9.9/Setup_3.1.0.exe"})" << "3.1.0";
    QTest::newRow("query-is-no-version") << R"({"setupUrl":"https://h/Setup.exe?v=1.2.3"})" << "";
    // In a raw literal the doubled backslash reaches the JSON parser as written, which turns it
    // into one. The path tested is pkg\2.0.0\Setup_2.1.0.exe, so backslashes must also count as
    // folder separators.
    QTest::newRow("backslash-folders") << R"({"setupUrl":"pkg\\2.0.0\\Setup_2.1.0.exe"})" << "2.1.0";
    // %2E is an encoded dot, so the version only appears once the file name has been
    // percent-decoded.
    QTest::newRow("encoded-file-name") << R"({"setupUrl":"https://h/R_2%2E1%2E0.exe"})" << "2.1.0";
}

// The expected column is the whole message, or empty when there is no conflict. The version member
// is checked against values the messages call signed: the version in the setupUrl file name, and
// minVersion. The canonicalText rows show why that is needed: a runtime record's version is left
// out of the canonical text, while its minVersion and setupUrl are kept.
void TestManifest::unsignedVersionConflict_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host-address-no-conflict")
        << R"({"version":"2.0.0","setupUrl":"https://127.0.0.1:8443/elsewhere/Vantrelr_Setup.exe"})" << "";
    QTest::newRow("relabelled-file-name")
        << R"({"version":"9.9.9","setupUrl":"https://127.0.0.1/Vantrelr_Setup_1.0.0.exe"})"
        << "version 9.9.9 differs from 1.0.0 in the signed setupUrl https://127.0.0.1/Vantrelr_Setup_1.0.0.exe";
    // Versions are compared by value, not as text: the leading v is ignored and a missing fourth
    // part equals 0, so v2.1.0 matches 2.1.0.0.
    QTest::newRow("same-version-other-spelling") << R"({"version":"v2.1.0","setupUrl":"R_2.1.0.0.exe"})" << "";
    QTest::newRow("below-signed-min-version") << R"({"version":"1.5.0","minVersion":"1.6.0","setupUrl":"E.exe"})"
                                              << "version 1.5.0 is below the signed minVersion 1.6.0";
    QTest::newRow("no-version-member") << R"({"setupUrl":"R_2.1.0.exe"})" << "";
}

void TestManifest::unsignedVersionConflict()
{
    QFETCH(QString, record);
    QFETCH(QString, expected);
    // The leading :: is required, because inside the class the plain name finds the test slot,
    // which takes no arguments.
    QCOMPARE(::unsignedVersionConflict(object(record.toUtf8().constData())), expected);
}

void TestManifest::targetVersion()
{
    QFETCH(QString, record);
    QFETCH(QString, expected);
    QCOMPARE(targetVersionOf(object(record.toUtf8().constData())), expected);
}

// The rows cover a location that is blank, relative, or already absolute as a URL, drive path or
// rooted path. Absolute ones must come back unchanged.
void TestManifest::resolveLocation_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("sourceDir");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");

    const QString url = QStringLiteral("https://updates.example.com/Vantrelr/Update/manifest.json");
    const QString dir = QStringLiteral("https://updates.example.com/Vantrelr/Update/");

    QTest::newRow("empty") << url << dir << "" << "";
    // White space counts as empty. Joined to the folder instead, it would yield a location that
    // names no package.
    QTest::newRow("blank") << url << dir << " \t " << "";
    QTest::newRow("blank-without-folder") << url << "" << "  " << "";
    QTest::newRow("relative-joins-folder") << url << dir << "pkg/demo.zip"
                                           << "https://updates.example.com/Vantrelr/Update/pkg/demo.zip";
    QTest::newRow("folder-without-slash") << url << "https://h/Update" << "a.zip" << "https://h/Update/a.zip";
    QTest::newRow("absolute-url-unchanged") << url << dir << "https://cdn.example.com/x/Setup_1.4.0.exe"
                                            << "https://cdn.example.com/x/Setup_1.4.0.exe";
    // A URL parser can take "C:" for a scheme, so drive letters need telling apart from real URLs.
    QTest::newRow("drive-path-is-no-url") << url << dir << "C:/pkg/demo.zip" << "C:/pkg/demo.zip";
    QTest::newRow("backslash-drive-path") << url << dir << "D:\\pkg\\demo.zip" << "D:\\pkg\\demo.zip";
    QTest::newRow("rooted-path") << url << dir << "/srv/pkg/demo.zip" << "/srv/pkg/demo.zip";
    // With no folder given, the manifest's own URL is the base: ../ climbs from /Vantrelr/Update/
    // to /Vantrelr/, and pkg/demo.zip is added there.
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
    // Only the two members that the rows vary are set; the rest of the state keeps its defaults.
    UpdateManifestState state;
    state.source = source;
    state.sourceDir = sourceDir;
    QCOMPARE(resolvePackageLocation(state, location), expected);
}

// The name is whatever follows the last slash or backslash, whichever comes later, so a location
// ending in a slash has an empty name.
void TestManifest::cacheFileName_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("url") << "https://h/a/Setup_1.4.0.exe" << "Setup_1.4.0.exe";
    QTest::newRow("backslashes") << "pkg\\sub\\demo.zip" << "demo.zip";
    QTest::newRow("mixed") << "pkg\\sub/x/demo.zip" << "demo.zip";
    QTest::newRow("bare-name") << "demo.zip" << "demo.zip";
    QTest::newRow("trailing-slash") << "https://h/a/" << "";
}

void TestManifest::cacheFileName()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QCOMPARE(packageFileName(location), expected);
}

// The expected strings are compared character for character, so member order, spacing and escapes
// all matter. Members come out in a fixed order whatever the input order, unlisted ones and the
// signature are dropped, and listed ones that are absent are not added.
void TestManifest::canonicalText_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("expected");

    QTest::newRow("worked-example")
        << R"({"signature":"AAAA","projects":[{"zipSha256":"ab","name":"demo","version":"1.0.2","zipUrl":"demo.zip","extra":5}],"schemaVersion":1,"publishedAt":"2024-05-01"})"
        << R"({"schemaVersion":1,"publishedAt":"2024-05-01","projects":[{"name":"demo","version":"1.0.2","zipUrl":"demo.zip","zipSha256":"ab"}]})";
    // The input lists its members in nearly reverse order to show that the output order does not
    // follow it. The runtime version "9" disappears here, while a project's version is kept in the
    // row above.
    QTest::newRow("member-order-and-all-members")
        << R"({"projects":[],"plugins":[{"path":"p/x.dll","id":"x","minVersion":"1"}],"pythonTools":{},"editor":{"setupSha256":"e"},"launcher":{"setupUrl":"l"},"runtime":{"version":"9","minVersion":"1.0","setupUrl":"r.exe","setupSha256":"AB"},"publishedAt":"t","schemaVersion":2})"
        << R"({"schemaVersion":2,"publishedAt":"t","runtime":{"minVersion":"1.0","setupUrl":"r.exe","setupSha256":"AB"},"launcher":{"setupUrl":"l"},"editor":{"setupSha256":"e"},"pythonTools":{},"plugins":[{"id":"x","minVersion":"1","path":"p/x.dll"}],"projects":[]})";
    // Numbers are written in their shortest form: 1.0 becomes 1, and 0.1 must not show the extra
    // digits of its binary value.
    QTest::newRow("schema-whole-float") << R"({"schemaVersion":1.0})" << R"({"schemaVersion":1})";
    QTest::newRow("schema-negative") << R"({"schemaVersion":-2})" << R"({"schemaVersion":-2})";
    QTest::newRow("schema-fraction") << R"({"schemaVersion":2.5})" << R"({"schemaVersion":2.5})";
    QTest::newRow("schema-tenth") << R"({"schemaVersion":0.1})" << R"({"schemaVersion":0.1})";
    QTest::newRow("schema-bool") << R"({"schemaVersion":true})" << R"({"schemaVersion":true})";
    QTest::newRow("schema-string") << R"({"schemaVersion":"3"})" << R"({"schemaVersion":"3"})";
    // A listed member of an unusable type is kept with an empty value rather than dropped, so null
    // and absent give different texts. The rows below apply the same rule with "", {} or [],
    // depending on the member.
    QTest::newRow("schema-null") << R"({"schemaVersion":null})" << R"({"schemaVersion":""})";
    QTest::newRow("schema-array") << R"({"schemaVersion":[1]})" << R"({"schemaVersion":""})";
    QTest::newRow("published-not-string") << R"({"publishedAt":20240501})" << R"({"publishedAt":""})";
    QTest::newRow("null-member-kept-empty") << R"({"runtime":{"setupUrl":null}})" << R"({"runtime":{"setupUrl":""}})";
    QTest::newRow("component-not-object") << R"({"editor":"x"})" << R"({"editor":{}})";
    QTest::newRow("plugins-not-array") << R"({"plugins":{"id":"x"}})" << R"({"plugins":[]})";
    QTest::newRow("array-element-not-object") << R"({"projects":[1,{"name":"a"}]})" << R"({"projects":[{},{"name":"a"}]})";
    QTest::newRow("unlisted-members-dropped") << R"({"notes":"x","runtime":{"notes":"y"}})" << R"({"runtime":{}})";
    QTest::newRow("string-escapes")
        << "{\"publishedAt\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f \\u4e2d\"}"
        << QString::fromUtf8("{\"publishedAt\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f \xe4\xb8\xad\"}");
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

void TestManifest::publishedAtForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc"); // ISO form of the time; empty when the text is no date
    QTest::addColumn<bool>("dateOnly");

    QTest::newRow("date") << "2024-05-01" << "2024-05-01T00:00:00Z" << true;
    QTest::newRow("date-with-spaces") << " 2024-05-01 " << "2024-05-01T00:00:00Z" << true;
    QTest::newRow("utc-time") << "2024-05-01T08:30:15Z" << "2024-05-01T08:30:15Z" << false;
    QTest::newRow("offset-time") << "2024-05-01T08:30:00+08:00" << "2024-05-01T00:30:00Z" << false;
    // 20:00 at four and a half hours behind UTC is 00:30 UTC on the next day, so the date has to
    // roll over from April to May.
    QTest::newRow("negative-offset") << "2024-04-30T20:00-0430" << "2024-05-01T00:30:00Z" << false;
    QTest::newRow("no-offset-is-utc") << "2024-05-01 08:30" << "2024-05-01T08:30:00Z" << false;
    // Qt::ISODate prints whole seconds, so the .250 does not show in the expected text.
    QTest::newRow("fraction") << "2024-05-01T08:30:15.250Z" << "2024-05-01T08:30:15Z" << false;
    QTest::newRow("no-such-day") << "2024-02-30" << "" << false;
    QTest::newRow("no-such-hour") << "2024-05-01T24:00:00Z" << "" << false;
    QTest::newRow("offset-out-of-range") << "2024-05-01T08:00+25:00" << "" << false;
    QTest::newRow("free-text") << "May 1, 2024" << "" << false;
    // These are digits to Unicode but not ASCII, so a pattern or check that accepts any Unicode
    // digit would fail this row.
    QTest::newRow("full-width-digits") << QString::fromUtf8("２０２４-05-01") << "" << false;
    QTest::newRow("trailing-text") << "2024-05-01 release" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void TestManifest::publishedAtForms()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);
    QFETCH(bool, dateOnly);

    const ManifestFreshness::PublishedAt parsed = ManifestFreshness::parsePublishedAt(text);
    QCOMPARE(parsed.isValid(), !utc.isEmpty());
    // A rejected text has no time to compare, so the dateOnly value in those rows is only a filler
    // for the column.
    if (utc.isEmpty())
        return;
    // The text ends in Z only when the QDateTime is held in UTC, so this checks the time spec as
    // well as the moment.
    QCOMPARE(parsed.utc.toString(Qt::ISODate), utc);
    QCOMPARE(parsed.dateOnly, dateOnly);
}

// When a verified manifest is too old to evaluate, at a fixed clock.
void TestManifest::staleReason_data()
{
    QTest::addColumn<QString>("seen");
    QTest::addColumn<int>("maxAgeDays");
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("reason"); // empty: fresh

    // The two-argument arg() fills both places in one pass. Chained calls would replace the %2
    // inside a published text such as "%2 2024", which the percent-in-date-kept row guards
    // against.
    const QString older = QStringLiteral("manifest published %1 is older than one already seen (%2); ignored");
    // An empty mark and a maximum age of 0 both switch their check off: a 2020 manifest is fresh
    // against the 2027 clock.
    QTest::newRow("no-mark") << "" << 0 << "2020-01-01" << "";
    QTest::newRow("newer") << "2024-05-01" << 0 << "2024-05-02" << "";
    QTest::newRow("equal") << "2024-05-01" << 0 << "2024-05-01" << "";
    QTest::newRow("older") << "2024-05-01" << 0 << "2024-04-30" << older.arg("2024-04-30", "2024-05-01");
    QTest::newRow("undated-after-mark") << "2024-05-01" << 0 << "" << older.arg("(none)", "2024-05-01");
    QTest::newRow("undated-without-mark") << "" << 0 << "" << "";
    QTest::newRow("mark-not-a-date") << "soon" << 0 << "2020-01-01" << "";
    // A date without a time is compared by day. Taken as midnight, it would fall 23 hours before
    // the mark and be refused.
    QTest::newRow("date-against-same-day-time") << "2024-05-01T23:00:00Z" << 0 << "2024-05-01" << "";
    QTest::newRow("earlier-time") << "2024-05-01T10:00:00Z" << 0 << "2024-05-01T09:59:59Z"
                                  << older.arg("2024-05-01T09:59:59Z", "2024-05-01T10:00:00Z");
    // 06:00 at five hours behind UTC is 11:00 UTC, an hour after the mark, though its clock
    // reading looks earlier.
    QTest::newRow("offset-makes-it-later") << "2024-05-01T10:00:00Z" << 0 << "2024-05-01T06:00:00-05:00" << "";
    QTest::newRow("percent-in-date-kept") << "2024-05-01" << 0 << "%2 2024" << older.arg("%2 2024", "2024-05-01");
    QTest::newRow("within-max-age") << "" << 30 << "2026-12-10" << "";
    // The clock stands at noon on 2027-01-03, so 30 days back is noon on 2026-12-04. Counted from
    // its end, 2026-12-04 is 29.5 days old and passes, while 2026-12-03 is 30.5 days old and fails
    // in the next row.
    QTest::newRow("date-counts-its-whole-day") << "" << 30 << "2026-12-04" << "";
    QTest::newRow("past-max-age")
        << "" << 30 << "2026-12-03"
        << "manifest published 2026-12-03 is older than the maximum age of 30 days (update/manifest_max_age_days); ignored";
    QTest::newRow("max-age-needs-a-date")
        << "" << 30 << "next week"
        << "manifest published next week has no date to measure its age by (update/manifest_max_age_days is 30); ignored";
}

void TestManifest::staleReason()
{
    QFETCH(QString, seen);
    QFETCH(int, maxAgeDays);
    QFETCH(QString, published);
    QFETCH(QString, reason);
    // Passing the time in keeps the age rows independent of the day the tests run. Changing it
    // means working out the max-age rows again.
    const QDateTime now(QDate(2027, 1, 3), QTime(12, 0), Qt::UTC);
    QCOMPARE(ManifestFreshness(seen, maxAgeDays).staleReason(published, now), reason);
}

// Builds a main() around QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
