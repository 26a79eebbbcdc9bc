/*
 * Checks how versions are normalised, compared, read from executables, JSON files and marker
 * files, and written back to a project. The tests of installed components share one small
 * installation tree in a temporary folder; each row plants its files there, and cleanup() removes
 * them before the next. The project tests make a fresh folder for each row instead. Most tables
 * hold raw file contents, so that damaged, truncated and unreadable input goes through the same
 * calls as good input. What cannot be read has to give an empty version or the next source in
 * line.
 */
#include "env/installation.h"
#include "update/install/fileversion.h"
#include "update/install/installedversions.h"

#include "pefixture.h"
#include "readonlyguard.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// A table cell holding this stands for a pipe in place of the file: it must be read as no file, not block.
const QByteArray kPipe("\0pipe", 5);

// Plants one table cell on disk: ordinary bytes as a file, kPipe as a named pipe. False means the
// file could not be planted, and callers turn that into a test failure.
bool writeOrPipe(const QString &path, const QByteArray &content)
{
    if (content != kPipe)
        return TestSupport::writeFile(path, content);
#ifdef Q_OS_UNIX
    // mkfifo() does not create parent folders, so the path is made first.
    return QDir().mkpath(QFileInfo(path).absolutePath())
        && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    return false;
#endif
}

#ifndef Q_OS_UNIX
// Lets a test skip a row that needs a pipe before writeOrPipe() would fail it. Built just where
// pipes are missing, as that is where it is called.
bool pipeRow(std::initializer_list<QByteArray> cells)
{
    return std::find(cells.begin(), cells.end(), kPipe) != cells.end();
}
#endif

} // namespace

// In the file columns a null QByteArray means that no file is written, while an empty one means a
// file of zero bytes. The tests tell them apart with isNull(), so isEmpty() must not take its
// place.
class TestVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void normalize_data();
    void normalize();
    void compare_data();
    void compare();
    void zeroVersion_data();
    void zeroVersion();
    void fileVersion_data();
    void fileVersion();
    void installed_data();
    void installed();
    void componentKey_data();
    void componentKey();
    void summary();
    void projectVersion_data();
    void projectVersion();
    void markerPath();
    void writeVersion_data();
    void writeVersion();
    void writeVersionReadOnly_data();
    void writeVersionReadOnly();

private:
    QString appFile(const QString &name) const { return m_installation.appDir() + QLatin1Char('/') + name; }
    QString pythonManifestPath() const;

    QTemporaryDir m_dir;
    // bin/ of a tree in m_dir, with a python folder beside it: the component root is that tree.
    Installation m_installation;
};

void TestVersions::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // The bin folder of the tree and a data folder outside it, both below m_dir.
    m_installation = Installation::atFolders(m_dir.filePath(QStringLiteral("install/bin")),
                                             m_dir.filePath(QStringLiteral("data")));
    m_installation.findRoot();
    // The Python tools folder beside bin/ makes the component root that tree, so nothing is
    // looked for elsewhere.
    QVERIFY(QDir().mkpath(m_installation.appDir() + QStringLiteral("/../python")));
    cleanup();
}

// Qt Test calls this after each data row, also after a failed one. Removing a file that is not
// there merely returns false, so rows may plant as few as they like. A new fixture in the shared
// tree needs its own line here, or it leaks into later rows.
void TestVersions::cleanup()
{
    QFile::remove(appFile(QStringLiteral("config/release_version.json")));
    QFile::remove(appFile(QStringLiteral("VantrelRuntime.exe")));
    QFile::remove(appFile(QStringLiteral("VantrelEditor.exe")));
    QFile::remove(pythonManifestPath());
}

QString TestVersions::pythonManifestPath() const
{
    // cleanPath() folds the "..", turning install/bin/../python into install/python by text alone.
    return QDir::cleanPath(m_installation.appDir() + QStringLiteral("/../python/.vantrel_python_manifest.json"));
}

void TestVersions::normalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "1.4.0" << "1.4.0";
    QTest::newRow("spaces") << "  1.4.0 \t" << "1.4.0";
    QTest::newRow("lower-v") << "v1.2" << "1.2";
    // Trimmed twice: " V 2.0 " becomes "V 2.0", losing the V leaves " 2.0", and the inner space
    // has to go as well.
    QTest::newRow("upper-v-with-space") << " V 2.0 " << "2.0";
    // One prefix is taken off, not a run of them.
    QTest::newRow("only-one-v") << "vv1" << "v1";
    QTest::newRow("empty") << "" << "";
}

void TestVersions::normalize()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(normalizeVersion(input), expected);
}

void TestVersions::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
    QTest::newRow("missing-parts-are-zero") << "1.2" << "1.2.0.0" << 0;
    // As text "1.10" would sort below "1.9"; as numbers 10 is above 9.
    QTest::newRow("numeric-not-text") << "1.10" << "1.9" << 1;
    QTest::newRow("single-numbers") << "2" << "10" << -1;
    QTest::newRow("v-prefix") << "v1.2.3" << "1.2.3" << 0;
    // The part "3-beta" is not a number and counts as 0, so this compares 1.2.0 with 1.2.3 and the
    // suffixed version is the lower one.
    QTest::newRow("suffix-counts-zero") << "1.2.3-beta" << "1.2.3" << -1;
    // The empty middle part keeps its place as a zero, giving 1, 0, 2. Skipping it would give 1.2
    // and a different order.
    QTest::newRow("empty-part-counts") << "1..2" << "1.0.2" << 0;
    QTest::newRow("empty-equals-zero") << "" << "0" << 0;
    QTest::newRow("empty-below-one") << "" << "1" << -1;
    QTest::newRow("longer-greater") << "1.2.0.1" << "1.2" << 1;
    QTest::newRow("leading-zeros") << "01.002" << "1.2" << 0;
    QTest::newRow("white-space") << " 1.3 " << "V1.2.9" << 1;
    // 4294967296 is 2 to the power of 32. Held in 32 bits it would wrap to 0 and come out below
    // its neighbour.
    QTest::newRow("beyond-int") << "1.4294967296" << "1.4294967295" << 1;
}

void TestVersions::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareVersions(a, b), expected);
    // Swapping the arguments must flip the sign. As results are compared for equality, the
    // function has to return exactly -1, 0 or 1 and not just some negative or positive number.
    QCOMPARE(compareVersions(b, a), -expected);
}

void TestVersions::zeroVersion_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank") << "  " << true;
    QTest::newRow("all-zero") << "0.0.0.0" << true;
    QTest::newRow("empty-parts") << "0..0" << true;
    // Parts that are not numbers count as zero, as in the comparison, so a version made of text
    // alone is a zero version.
    QTest::newRow("text-parts") << "x.y" << true;
    QTest::newRow("one-non-zero") << "0.0.0.1" << false;
    QTest::newRow("plain") << "2.3.0.5" << false;
}

void TestVersions::zeroVersion()
{
    QFETCH(QString, input);
    QFETCH(bool, expected);
    QCOMPARE(isZeroVersion(input), expected);
}

void TestVersions::fileVersion_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QString>("expected");

    using PeFixture::Options;
    QTest::newRow("pe32-plus") << PeFixture::withVersion(1, 4, 0, 12) << "1.4.0.12";
    // Sets the first, second and fourth parts; build is the fourth, and the third stays at the
    // fixture's default, hence 2.3.0.5.
    Options pe32;
    pe32.pe32Plus = false;
    pe32.major = 2;
    pe32.minor = 3;
    pe32.build = 5;
    QTest::newRow("pe32") << PeFixture::build(pe32) << "2.3.0.5";
    // Each part is a 16-bit field, and 65535 is the most it can hold. A reader that took the parts
    // as signed would show -1.
    QTest::newRow("largest-parts") << PeFixture::withVersion(65535, 65535, 65535, 65535) << "65535.65535.65535.65535";
    // An all-zero version is still reported here. Treating it as no version is left to
    // installedRuntimeVersion(), see zero-executable-is-none below.
    QTest::newRow("zero") << PeFixture::withVersion(0, 0, 0, 0) << "0.0.0.0";
    Options badSignature;
    badSignature.signature = 0xFEEF04BE;
    QTest::newRow("wrong-signature") << PeFixture::build(badSignature) << "";
    Options otherType;
    // The file has a resource, but of another type, so the search has to end without a match.
    otherType.resourceType = 24;
    QTest::newRow("no-version-resource") << PeFixture::build(otherType) << "";
    Options noValue;
    noValue.valueLength = 0;
    QTest::newRow("block-without-value") << PeFixture::build(noValue) << "";
    Options loop;
    // A directory that points to itself would keep a reader going round without end unless it
    // limits its descent.
    loop.selfReferencingDirectory = true;
    QTest::newRow("self-referencing-directory") << PeFixture::build(loop) << "";
    // Cut after 0x260 = 608 bytes, where the row's name places the resources; the next row stops
    // at 0x90 = 144 bytes, in the headers. Neither may lead to a read past the end.
    QTest::newRow("truncated-in-resources") << PeFixture::withVersion(1, 4, 0, 12).left(0x200 + 0x60) << "";
    QTest::newRow("truncated-in-headers") << PeFixture::withVersion(1, 4, 0, 12).left(0x90) << "";
    QByteArray farHeader = PeFixture::withVersion(1, 4, 0, 12);
    // 0x3C is where an MZ file keeps the offset of its PE header. The value lies 15 below the
    // largest signed 32-bit number, so adding a header's size to it in 32 bits would overflow and
    // could slip past a bounds check.
    PeFixture::put32(farHeader, 0x3C, 0x7FFFFFF0);
    QTest::newRow("header-offset-past-end") << farHeader << "";
    QTest::newRow("text-file") << QByteArray("MZ is not enough\n") << "";
    // The literal is split after \x7F because the E of ELF is a hex digit and would be read as
    // part of the escape. The length 7 counts the bytes of both pieces.
    QTest::newRow("elf") << QByteArray("\x7F" "ELF\x02\x01\x01", 7) + QByteArray(256, '\0') << "";
    QTest::newRow("empty-file") << QByteArray("") << "";
    QTest::newRow("no-file") << QByteArray() << "";
}

void TestVersions::fileVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("probe.exe"));
    // All rows use this one path and cleanup() does not remove it, so without this line the
    // no-file row would read what the row before it left behind.
    QFile::remove(path);
    if (!content.isNull())
        QVERIFY(TestSupport::writeFile(path, content));
    QCOMPARE(fileVersionOf(path), expected);
}

void TestVersions::installed_data()
{
    QTest::addColumn<QByteArray>("config");         // release_version.json; null for none
    QTest::addColumn<QByteArray>("runtimeExe");     // null for none
    QTest::addColumn<QByteArray>("pythonManifest"); // null for none
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("launcher");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("python");

    const QByteArray none;
    const QByteArray exe = PeFixture::withVersion(2, 3, 0, 5);
    QTest::newRow("nothing") << none << none << none << "" << "" << "" << "";
    // The executable speaks for the runtime alone; the other three components stay empty.
    QTest::newRow("executable-only") << none << exe << none << "2.3.0.5" << "" << "" << "";
    QTest::newRow("zero-executable-is-none") << none << PeFixture::withVersion(0, 0, 0, 0) << none << "" << "" << ""
                                             << "";
    QTest::newRow("package-version-first")
        << QByteArray(R"({"runtimePackageVersion":"3.0.0","runtimeMinVersion":"1.0.0","launcherPackageVersion":"1.2.0",)"
                      R"("editorPackageVersion":"4.1","pythonToolsPackageVersion":"3.11.2"})")
        << exe << QByteArray(R"({"bundledPythonVersion":"3.10.4"})") << "3.0.0" << "1.2.0" << "4.1" << "3.11.2";
    // An empty package version counts as missing, and the minimum version is asked before the
    // executable: 1.0.0 and not 2.3.0.5.
    QTest::newRow("empty-package-then-min")
        << QByteArray(R"({"runtimePackageVersion":"","runtimeMinVersion":"1.0.0","launcherMinVersion":"0.9",)"
                      R"("editorMinVersion":"4.0","pythonToolsMinVersion":"3.8"})")
        << exe << none << "1.0.0" << "0.9" << "4.0" << "3.8";
    QTest::newRow("values-taken-as-written") << QByteArray(R"({"runtimePackageVersion":"0.0.0.0"})") << exe << none
                                             << "0.0.0.0" << "" << "" << "";
    // A number, a null and an array are passed over like missing members, so the runtime falls
    // back to the executable and the Python tools to their manifest.
    QTest::newRow("non-string-values-ignored")
        << QByteArray(R"({"runtimePackageVersion":3,"runtimeMinVersion":null,"pythonToolsPackageVersion":[1]})") << exe
        << QByteArray(R"({"bundledPythonVersion":"3.10.4"})") << "2.3.0.5" << "" << "" << "3.10.4";
    QTest::newRow("config-not-json") << QByteArray("runtimePackageVersion=3") << exe << none << "2.3.0.5" << "" << ""
                                     << "";
    QTest::newRow("config-array") << QByteArray(R"([{"runtimePackageVersion":"3"}])") << exe << none << "2.3.0.5"
                                  << "" << "" << "";
    // A UTF-8 byte order mark before the brace must not make the configuration unreadable.
    QTest::newRow("config-with-bom") << QByteArray("\xEF\xBB\xBF{\"editorPackageVersion\":\"5.0\"}") << none << none
                                     << "" << "" << "5.0" << "";
    QTest::newRow("python-manifest-not-object") << none << none << QByteArray(R"(["3.10.4"])") << "" << "" << ""
                                                << "";
    QTest::newRow("python-manifest-number") << none << none << QByteArray(R"({"bundledPythonVersion":3.1})") << ""
                                            << "" << "" << "";
    QTest::newRow("config-pipe") << kPipe << exe << none << "2.3.0.5" << "" << "" << "";
    QTest::newRow("python-manifest-pipe") << none << none << kPipe << "" << "" << "" << "";
}

void TestVersions::installed()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, runtimeExe);
    QFETCH(QByteArray, pythonManifest);
    QFETCH(QString, runtime);
    QFETCH(QString, launcher);
    QFETCH(QString, editor);
    QFETCH(QString, python);
#ifndef Q_OS_UNIX
    // The two columns in which the table puts pipes; runtimeExe holds none and is written as a
    // plain file below.
    if (pipeRow({config, pythonManifest}))
        QSKIP("POSIX pipes");
#endif

    if (!config.isNull())
        QVERIFY(writeOrPipe(appFile(QStringLiteral("config/release_version.json")), config));
    if (!runtimeExe.isNull())
        QVERIFY(TestSupport::writeFile(appFile(QStringLiteral("VantrelRuntime.exe")), runtimeExe));
    if (!pythonManifest.isNull())
        QVERIFY(writeOrPipe(pythonManifestPath(), pythonManifest));

    QCOMPARE(installedRuntimeVersion(m_installation), runtime);
    QCOMPARE(launcherVersion(m_installation), launcher);
    QCOMPARE(installedEditorVersion(m_installation), editor);
    QCOMPARE(installedPythonToolsVersion(m_installation), python);
}

void TestVersions::componentKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("runtime") << "runtime" << "1.0.1";
    // Keys match in any letter case.
    QTest::newRow("upper-case") << "RUNTIME" << "1.0.1";
    QTest::newRow("launcher") << "Launcher" << "1.0.2";
    QTest::newRow("editor") << "editor" << "1.0.3";
    QTest::newRow("python-tools-any-case") << "pythontools" << "1.0.4";
    QTest::newRow("unknown") << "plugins" << "";
    QTest::newRow("empty") << "" << "";
}

void TestVersions::componentKey()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // Each component has a different version, so a key that reached the wrong one would show in
    // the result.
    QVERIFY(TestSupport::writeFile(appFile(QStringLiteral("config/release_version.json")),
                                   R"({"runtimePackageVersion":"1.0.1","launcherPackageVersion":"1.0.2",)"
                                   R"("editorPackageVersion":"1.0.3","pythonToolsPackageVersion":"1.0.4"})"));
    QCOMPARE(installedVersionFor(m_installation, key), expected);
}

void TestVersions::summary()
{
    QVERIFY(TestSupport::writeFile(appFile(QStringLiteral("config/release_version.json")),
                                   R"({"launcherPackageVersion":"1.2.0"})"));
    QVERIFY(TestSupport::writeFile(appFile(QStringLiteral("VantrelRuntime.exe")), PeFixture::withVersion(2, 0, 1, 0)));
    // The launcher comes from the configuration and the runtime from the executable. The editor
    // has no source here, and its place is taken by the word for unknown.
    QCOMPARE(versionSummary(m_installation), QString::fromUtf8("版本：Launcher 1.2.0 / Runtime 2.0.1.0 / Editor 未知"));
}

void TestVersions::projectVersion_data()
{
    QTest::addColumn<QByteArray>("project"); // null: no project file
    QTest::addColumn<QByteArray>("marker");  // null: no marker file
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<QString>("current");

    const QByteArray none;
    QTest::newRow("string-normalised") << QByteArray(R"({"project":{"name":"Demo","version":" v1.0.3 "}})") << none
                                       << "1.0.3" << "1.0.3";
    // A version stored as a JSON number is printed with eight decimals, so 2 becomes 2.00000000.
    QTest::newRow("whole-number") << QByteArray(R"({"project":{"version":2}})") << none << "2.00000000"
                                  << "2.00000000";
    QTest::newRow("fraction") << QByteArray(R"({"project":{"version":1.5}})") << none << "1.50000000" << "1.50000000";
    // With no version in project, the one found in another object of the file is taken, here 0.9
    // from models.
    QTest::newRow("found-in-other-object")
        << QByteArray(R"({"project":{"name":"Demo"},"models":[{"version":"0.9"}]})") << none << "0.9" << "0.9";
    QTest::newRow("project-not-object") << QByteArray(R"({"project":"Demo","version":"4.0"})") << none << "4.0"
                                        << "4.0";
    // The trailing comma and the missing brace make this invalid JSON, yet the version is still
    // found, even with spaces around the colon.
    QTest::newRow("invalid-json-still-read") << QByteArray("{\"project\": {\"version\" :  \"1.2.3\", }") << none
                                             << "1.2.3" << "1.2.3";
    // A boolean is neither text nor number and gives no version.
    QTest::newRow("bool-version-none") << QByteArray(R"({"project":{"version":true}})") << none << "" << "";
    QTest::newRow("file-wins-over-marker") << QByteArray(R"({"project":{"version":"1.1"}})") << QByteArray("9.9\n")
                                           << "1.1" << "1.1";
    // The marker stands in when the project file has no version. Its white space is trimmed, so "
    // 1.0.7" with a line end reads as 1.0.7.
    QTest::newRow("marker-when-no-version") << QByteArray(R"({"project":{}})") << QByteArray(" 1.0.7\n") << ""
                                            << "1.0.7";
    QTest::newRow("marker-without-project-file") << none << QByteArray("2.0\n") << "" << "2.0";
    QTest::newRow("empty-project-file") << QByteArray("") << none << "" << "";
    // The name is in GBK and not valid UTF-8, which must not cost the version behind it.
    QTest::newRow("gbk-text") << QByteArray("{\"project\":{\"name\":\"\xd1\xdd\xca\xbe\",\"version\":\"3.2\"}}")
                              << none << "3.2" << "3.2";
    QTest::newRow("marker-pipe") << QByteArray(R"({"project":{}})") << kPipe << "" << "";
    QTest::newRow("project-file-pipe") << kPipe << QByteArray("2.0\n") << "" << "2.0";
}

void TestVersions::projectVersion()
{
    QFETCH(QByteArray, project);
    QFETCH(QByteArray, marker);
    QFETCH(QString, fileVersion);
    QFETCH(QString, current);
#ifndef Q_OS_UNIX
    if (pipeRow({project, marker}))
        QSKIP("POSIX pipes");
#endif

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Demo.yslib"));
    if (!project.isNull())
        QVERIFY(writeOrPipe(path, project));
    if (!marker.isNull())
        QVERIFY(writeOrPipe(folder.filePath(QStringLiteral(".vantrel-installed-version")), marker));
    // projectFileVersion() looks at the project file alone, while currentProjectVersion() may fall
    // back to the marker. The two columns differ in the rows where just the marker has a version.
    QCOMPARE(projectFileVersion(path), fileVersion);
    QCOMPARE(currentProjectVersion(path), current);
}

void TestVersions::markerPath()
{
    // No project path means no marker path. A path of blanks is treated the same, so that no
    // marker is placed in the current folder by accident.
    QCOMPARE(installedVersionMarkerPath(QString()), QString());
    QCOMPARE(installedVersionMarkerPath(QStringLiteral("   ")), QString());
    QCOMPARE(installedVersionMarkerPath(m_dir.filePath(QStringLiteral("p/Demo.yslib"))),
             m_dir.filePath(QStringLiteral("p/.vantrel-installed-version")));
    // A relative project path is resolved against the current folder, and the answer is absolute.
    QCOMPARE(installedVersionMarkerPath(QStringLiteral("rel/Demo.yslib")),
             QDir::current().absoluteFilePath(QStringLiteral("rel/.vantrel-installed-version")));
}

void TestVersions::writeVersion_data()
{
    QTest::addColumn<QByteArray>("project"); // null: no file
    QTest::addColumn<QString>("version");
    // True also when just the marker could be written; projectRewritten tells the two cases apart.
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("projectRewritten");
    QTest::addColumn<bool>("markerWritten");

    const QByteArray object = R"({"project":{"name":"Demo","version":"1.0.0"},"tasks":[{"name":"t"}]})";
    QTest::newRow("object") << object << "1.2.0" << true << true << true;
    // A missing project object is created, and in the next row a project that is the number 7 is
    // replaced by one.
    QTest::newRow("project-missing") << QByteArray(R"({"tasks":[]})") << "1.2.0" << true << true << true;
    QTest::newRow("project-not-object") << QByteArray(R"({"project":7})") << "1.2.0" << true << true << true;
    // A file that does not parse to an object is left alone, and the marker alone carries the
    // version. The same goes for the array, the empty file and the missing one below.
    QTest::newRow("invalid-json-marker-only") << QByteArray("{not json") << "1.2.0" << true << false << true;
    QTest::newRow("array-marker-only") << QByteArray("[1]") << "1.2.0" << true << false << true;
    QTest::newRow("empty-file-marker-only") << QByteArray("") << "1.2.0" << true << false << true;
    QTest::newRow("no-file-marker-only") << QByteArray() << "1.2.0" << true << false << true;
    // A blank version is refused before anything is written, so project and marker both stay as
    // they were.
    QTest::newRow("blank-version") << object << "  " << false << false << false;
    // Read through the GBK fallback, a rewrite would garble every Chinese text for good.
    const QByteArray strayByte = QByteArray(R"({"project":{"name":"缺陷检测","version":"1.0.0"},"note":")") + '\xff'
        + QByteArray(R"(相机"})");
    // The byte 0xFF never occurs in valid UTF-8, so this file cannot be read as such.
    QTest::newRow("stray-byte-left-unchanged") << strayByte << "1.2.0" << true << false << true;
}

void TestVersions::writeVersion()
{
    QFETCH(QByteArray, project);
    QFETCH(QString, version);
    QFETCH(bool, result);
    QFETCH(bool, projectRewritten);
    QFETCH(bool, markerWritten);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Demo.yslib"));
    if (!project.isNull())
        QVERIFY(TestSupport::writeFile(path, project));
    const QString marker = folder.filePath(QStringLiteral(".vantrel-installed-version"));

    QCOMPARE(writeProjectVersion(path, version), result);
    // The marker is the version and a line end in the platform's form. Where none should exist,
    // the read is expected to come back empty.
    QCOMPARE(TestSupport::readFile(marker), markerWritten ? TestSupport::withPlatformLineEnds((version + QLatin1Char('\n')).toUtf8()) : QByteArray());
    if (projectRewritten) {
        // Compared as parsed objects and not as bytes, since a rewrite may lay the text out
        // differently.
        const QJsonObject before = QJsonDocument::fromJson(project).object();
        const QJsonObject after = QJsonDocument::fromJson(TestSupport::readFile(path)).object();
        QCOMPARE(after.value(QStringLiteral("project")).toObject().value(QStringLiteral("version")).toString(), version);
        QCOMPARE(projectFileVersion(path), version);
        // Takes project out of both sides, so that what remains, such as tasks, has to be equal
        // member for member.
        QJsonObject rest = after;
        rest.remove(QStringLiteral("project"));
        QJsonObject restBefore = before;
        restBefore.remove(QStringLiteral("project"));
        QCOMPARE(rest, restBefore);
        // Only a project that was an object before has other members to keep; its name must
        // survive the new version.
        if (before.value(QStringLiteral("project")).isObject())
            QCOMPARE(after.value(QStringLiteral("project")).toObject().value(QStringLiteral("name")),
                     before.value(QStringLiteral("project")).toObject().value(QStringLiteral("name")));
    } else {
        // What is not rewritten must match byte for byte, stray bytes and broken JSON included.
        QCOMPARE(TestSupport::readFile(path), project);
    }
    if (markerWritten)
        QCOMPARE(currentProjectVersion(path), version);
    QVERIFY(!writeProjectVersion(QString(), QStringLiteral("1.0")));
}

void TestVersions::writeVersionReadOnly_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    QTest::addColumn<bool>("result");
    // A read-only file does not stop a new marker beside it, so the call still succeeds. With the
    // folder read-only as well, neither place can be written and it fails.
    QTest::newRow("file-read-only-marker-written") << false << true;
    QTest::newRow("file-and-folder-read-only") << true << false;
}

void TestVersions::writeVersionReadOnly()
{
    QFETCH(bool, folderReadOnly);
    QFETCH(bool, result);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Demo.yslib"));
    const QByteArray original = R"({"project":{"version":"1.0.0"}})";
    QVERIFY(TestSupport::writeFile(path, original));
    const QString marker = folder.filePath(QStringLiteral(".vantrel-installed-version"));

    // Set after the original content is written, and declared after folder, so the guards are gone
    // before QTemporaryDir deletes the tree.
    ReadOnlyGuard fileGuard(path);
    // Permissions do not bind every user, root on Unix for one. The row would then prove nothing,
    // so it is skipped.
    if (fileGuard.isWritable())
        QSKIP("cannot make a file read-only here");
    // Null in the row that leaves the folder writable, hence the pointer test below.
    QScopedPointer<ReadOnlyGuard> folderGuard(folderReadOnly ? new ReadOnlyGuard(folder.path()) : nullptr);
    if (folderGuard && folderGuard->isWritable())
        QSKIP("cannot make a folder read-only here");

    QCOMPARE(writeProjectVersion(path, QStringLiteral("2.0.0")), result);
    // In the first row the folder is writable, and on Unix a rename could replace the file in
    // spite of its own permissions. The content must stay the same there too.
    QCOMPARE(TestSupport::readFile(path), original);
    // Here result also says whether the marker exists, as nothing else can be written in either
    // row.
    QCOMPARE(TestSupport::readFile(marker), result ? QByteArray("2.0.0\n") : QByteArray());
}

QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
