/*
 * Checks the text files, path names, copies and executables of the program against the rules of
 * Windows. The line-end, name and copy tests run on other platforms too, where TestSupport or an
 * #ifdef adapts what is expected; the two tests of executable resources are skipped there. Tests
 * with a table take their rows from the slot of the same name ending in _data. The log and the
 * nonce file are found through AppPaths, so initTestCase() lays out its folders first, while the
 * other files go into one temporary folder.
 */
#include "env/apppaths.h"
#include "fs/textfiles.h"
#include "launcher/launcherservice.h"
#include "update/install/fileops.h"
#include "update/install/fileversion.h"
#include "fs/windowsnames.h"

#include "pefixture.h"
#include "testsupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Held as a byte array so that the tests can count it and cut off its last byte.
const QByteArray kLineEnd(TestSupport::kLineEnd);

QByteArray withLineEnds(const QByteArray &text)
{
    return TestSupport::withPlatformLineEnds(text);
}

} // namespace

// QtTest runs the private slots as tests. They share m_dir for the whole run, so each test and
// each row picks a file or folder name of its own there.
class TestWindowsForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textModeLineEnds_data();
    void textModeLineEnds();
    void logLinesEndInPlatformLineEnds();
    void nonceFileEndsInPlatformLineEnds();
    void nameRules_data();
    void nameRules();
    void caseClashes_data();
    void caseClashes();
    void hiddenFilesAreNotCopied_data();
    void hiddenFilesAreNotCopied();
    void versionResourceMatchesOurReader();
    void executablesCarryManifestAndIcon();

private:
    QTemporaryDir m_dir;
};

void TestWindowsForms::initTestCase()
{
    // Comes before ensureLayout(), so that a standard location asked for from here on is the one
    // for tests and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    AppPaths::ensureLayout();
}

void TestWindowsForms::textModeLineEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one-line") << QStringLiteral("nonce\n");
    QTest::newRow("several-lines") << QStringLiteral("{\n  \"a\": 1\n}\n");
    // Guards against a writer that adds a line end of its own: these five characters must come
    // back as five bytes.
    QTest::newRow("no-line-end") << QStringLiteral("1.2.0");
    QTest::newRow("chinese") << QStringLiteral("演示\n项目\n");
}

// Text files are written in text mode: every line feed becomes the platform's line end.
void TestWindowsForms::textModeLineEnds()
{
    QFETCH(QString, text);
    // The row's tag names the file, so no row reads what another one wrote. Nothing here creates
    // the text folder; the write has to do it.
    const QString path = m_dir.filePath(QStringLiteral("text/%1.txt").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY2(Fs::writeTextFile(path, text).ok(), "write failed");
    // Compares raw bytes: where the line end is CR LF, the six bytes of "nonce\n" must be seven in
    // the file.
    QCOMPARE(TestSupport::readFile(path), withLineEnds(text.toUtf8()));
    // Carriage returns are dropped so that the comparison holds whether or not reading turns line
    // ends back. A failed read gives an empty string, which no row expects.
    QCOMPARE(Fs::readTextFile(path).valueOr(QString()).remove(QLatin1Char('\r')), text);
}

void TestWindowsForms::logLinesEndInPlatformLineEnds()
{
    // The counts below hold for a single entry, so lines logged earlier have to go.
    QFile::remove(AppPaths::launcherLogPath());
    LauncherService::appendLog(QStringLiteral("Precheck failed:\nfirst\nsecond"));
    const QByteArray bytes = TestSupport::readFile(AppPaths::launcherLogPath());
    // Only the end is compared, which leaves room for what appendLog() puts before the message.
    // The message has two line feeds and appendLog() adds the closing one, which makes three.
    QVERIFY2(bytes.endsWith(withLineEnds("Precheck failed:\nfirst\nsecond\n")), bytes.constData());
    QCOMPARE(bytes.count(kLineEnd), 3);
    // The same count as for the full line end: on Windows a line feed without its carriage return
    // would make this number the larger one.
    QCOMPARE(bytes.count('\n'), 3);
}

void TestWindowsForms::nonceFileEndsInPlatformLineEnds()
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QString nonce(32, QLatin1Char('a'));
    TargetLaunch::writeLaunchNonceFile(AppPaths::installation(), pid, nonce);
    const QByteArray bytes = TestSupport::readFile(AppPaths::nonceFilePath(pid));
    // Two lines that both end in a line feed split into three parts, the last one empty.
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 3);
    // The split took away only the line feed, so the rest of the line end is still on the line: a
    // carriage return on Windows, nothing where the line end is a single byte.
    QCOMPARE(lines.at(0), nonce.toLatin1() + kLineEnd.left(kLineEnd.size() - 1));
    QVERIFY(bytes.endsWith(kLineEnd));
}

void TestWindowsForms::nameRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "Demo/scripts/main.ys" << true;
    QTest::newRow("dots-inside") << "a..b/...txt" << true;
    // Only a whole name can be a device: "console" merely begins with CON, and COM0 does not count
    // as a port.
    QTest::newRow("device-prefix-is-a-name") << "console/comfort.txt" << true;
    QTest::newRow("com0-is-a-name") << "COM0" << true;
    // A device name is refused in whatever case and in whichever part of the path it stands. The
    // text before the first point decides, without its trailing spaces: "LPT9.tar.gz" is judged as
    // LPT9 and "com1 .log" as com1.
    QTest::newRow("con") << "CON" << false;
    QTest::newRow("nul-lower-case") << "Demo/nul" << false;
    QTest::newRow("aux-with-extension") << "aux.txt" << false;
    QTest::newRow("lpt9-double-extension") << "logs/LPT9.tar.gz" << false;
    QTest::newRow("com1-trailing-space") << "com1 .log" << false;
    QTest::newRow("conin") << "CONIN$" << false;
    // The superscripts one, two and three count as port digits after COM and LPT. Superscript four
    // does not, and a superscript without such a prefix is an ordinary name.
    QTest::newRow("com-superscript-one") << QStringLiteral("COM\u00B9") << false;
    QTest::newRow("lpt-superscript-three-extension") << QStringLiteral("logs/lpt\u00B3.txt") << false;
    QTest::newRow("com-superscript-two-trailing-space") << QStringLiteral("Com\u00B2 .log") << false;
    QTest::newRow("com-superscript-four-is-a-name") << QStringLiteral("COM\u2074") << true;
    QTest::newRow("superscript-alone-is-a-name") << QStringLiteral("\u00B9.txt") << true;
    // Windows drops points and spaces at the end of a name, so "readme." would end up as "readme".
    // The rule holds for folders within the path as well.
    QTest::newRow("trailing-dot") << "readme." << false;
    QTest::newRow("trailing-space-folder") << "Demo /x.txt" << false;
    QTest::newRow("dots-only") << "x/.../y" << false;
    // A colon after a file name addresses a stream inside that file, so no file of the written
    // name would come about.
    QTest::newRow("stream") << "notes.txt:secret" << false;
    QTest::newRow("stream-type") << "notes.txt::$DATA" << false;
    QTest::newRow("wildcard") << "what?.txt" << false;
    QTest::newRow("control-character") << QStringLiteral("a\tb") << false;
}

void TestWindowsForms::nameRules()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // A new check for each row, because it remembers the paths it has accepted and would otherwise
    // compare rows with each other.
    WindowsNameCheck check;
    QCOMPARE(check.accepts(path, false), accepted);
}

void TestWindowsForms::caseClashes_data()
{
    QTest::addColumn<QStringList>("paths"); // a trailing '/' marks a folder
    QTest::addColumn<int>("refusedAt");     // index of the first refused path, -1 for none
    QTest::newRow("distinct") << QStringList{"a.txt", "b.txt"} << -1;
    // A clash needs two different spellings; the same spelling again is accepted.
    QTest::newRow("same-name-twice") << QStringList{"a.txt", "a.txt"} << -1;
    QTest::newRow("files-by-case") << QStringList{"Readme.txt", "README.TXT"} << 1;
    // Folders that differ only in case become one folder, which loses nothing. A file has no such
    // way out, neither against another file nor against a folder.
    QTest::newRow("folders-by-case-merge") << QStringList{"Models/", "models/"} << -1;
    QTest::newRow("file-and-folder-by-case") << QStringList{"data", "DATA/"} << 1;
    // Demo and demo alone would merge, but then x.ys and X.ys meet in the same folder, so the
    // second path is refused.
    QTest::newRow("through-folder-case") << QStringList{"Demo/x.ys", "demo/X.ys"} << 1;
    QTest::newRow("non-ascii-case") << QStringList{QStringLiteral("Ä.txt"), QStringLiteral("ä.txt")} << 1;
}

void TestWindowsForms::caseClashes()
{
    QFETCH(QStringList, paths);
    QFETCH(int, refusedAt);
    // One check sees all paths of the row in order, since a clash shows only against a path
    // accepted before.
    WindowsNameCheck check;
    int refused = -1;
    // Stops at the first refusal. For "data" and "DATA/" the first path passes, the second is
    // handed over as the folder "DATA" and refused, and refused becomes 1.
    for (int i = 0; i < paths.size() && refused < 0; ++i) {
        QString path = paths.at(i);
        const bool folder = path.endsWith(QLatin1Char('/'));
        // The slash is only the table's mark for a folder; accepts() gets the bare name and the
        // kind separately.
        if (folder)
            path.chop(1);
        if (!check.accepts(path, folder))
            refused = i;
    }
    QCOMPARE(refused, refusedAt);
}

// Hidden entries stay behind in a copy: on Windows those with the hidden attribute, elsewhere
// names starting with a point; on Windows files with the System attribute too. The exact copy
// of a backup takes them all.
void TestWindowsForms::hiddenFilesAreNotCopied_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("system") << "system";
}

void TestWindowsForms::hiddenFilesAreNotCopied()
{
    QFETCH(QString, attribute);
    // Both rows use the same temporary folder, so the attribute in the name keeps their trees
    // apart.
    const QString base = m_dir.filePath(QStringLiteral("hidden-") + attribute);
    const QString source = base + QStringLiteral("/source");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/shown.txt"), "shown"));
#ifdef Q_OS_WIN
    // The name has no leading point, so nothing but the attribute can keep this file out of the
    // copy.
    const QString left = source + QStringLiteral("/secret.txt");
    QVERIFY(TestSupport::writeFile(left, "secret"));
    const std::wstring native = QDir::toNativeSeparators(left).toStdWString();
    const DWORD flag = attribute == QLatin1String("hidden") ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_SYSTEM;
    QVERIFY(SetFileAttributesW(native.c_str(), flag));
    // Reads the flag back: if the file system had not kept it, the file would be an ordinary one
    // and the result below would say nothing about attributes.
    QVERIFY(GetFileAttributesW(native.c_str()) & flag);
    const QString leftName = QStringLiteral("secret.txt");
#else
    if (attribute != QLatin1String("hidden"))
        QSKIP("a System attribute exists on Windows only");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/.secret.txt"), "secret"));
    const QString leftName = QStringLiteral(".secret.txt");
#endif
    // Without Hidden and System the listing would pass over the very file in question, and a plain
    // copy that wrongly took it would go unnoticed.
    const QDir::Filters everything = QDir::Files | QDir::Hidden | QDir::System;
    QVERIFY2((copyDirectoryRecursive(source, base + QStringLiteral("/plain"), {})).ok(), "copy failed");
    QCOMPARE(QDir(base + QStringLiteral("/plain")).entryList(everything, QDir::Name), QStringList{"shown.txt"});
    QVERIFY2((copyTreeExactly(source, base + QStringLiteral("/exact"), {})).ok(), "copy failed");
    QStringList all{leftName, QStringLiteral("shown.txt")};
    // entryList() sorts by name, so the expected names are put in order too.
    all.sort();
    QCOMPARE(QDir(base + QStringLiteral("/exact")).entryList(everything, QDir::Name), all);
}

// The system's version resource functions and our own reader agree on real executables built
// here and on images that hold only a version resource.
void TestWindowsForms::versionResourceMatchesOurReader()
{
#ifndef Q_OS_WIN
    QSKIP("the version resource functions exist only on Windows");
#else
    const QStringList built = QStringLiteral(VANTREL_BUILT_EXECUTABLES).split(QLatin1Char('|'));
    for (const QString &path : built) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        // The resource has four numbers and VANTREL_VERSION is expected to supply the first three:
        // 1.4.0 would have to read as 1.4.0.0.
        QCOMPARE(fileVersionOf(path), QStringLiteral("%1.0").arg(QStringLiteral(VANTREL_VERSION)));
        QCOMPARE(portableFileVersionOf(path), fileVersionOf(path));
    }
    // The three numbers other than zero all differ, so swapped fields would show, and the zero in
    // the middle must not be dropped: the result is 2.3.0.5.
    PeFixture::Options options;
    options.major = 2;
    options.minor = 3;
    options.patch = 0;
    options.build = 5;
    const QString image = m_dir.filePath(QStringLiteral("versioned.exe"));
    QVERIFY(TestSupport::writeFile(image, PeFixture::build(options)));
    QCOMPARE(portableFileVersionOf(image), QStringLiteral("2.3.0.5"));
    QCOMPARE(fileVersionOf(image), portableFileVersionOf(image));

    // The extension alone proves nothing: for a file that is plain text both readers must return
    // an empty string.
    const QString text = m_dir.filePath(QStringLiteral("plain.exe"));
    QVERIFY(TestSupport::writeFile(text, "not an executable"));
    QCOMPARE(fileVersionOf(text), QString());
    QCOMPARE(portableFileVersionOf(text), QString());
#endif
}

// Each executable says what Windows is to give it: no elevation, Windows 10/11 behaviour, long
// paths, per-monitor DPI and the themed common controls; and it carries the launcher's icon in the
// sizes Explorer and the task bar use.
void TestWindowsForms::executablesCarryManifestAndIcon()
{
#ifndef Q_OS_WIN
    QSKIP("manifest and icon resources exist only in Windows executables");
#else
    const QStringList built = QStringLiteral(VANTREL_BUILT_EXECUTABLES).split(QLatin1Char('|'));
    for (const QString &path : built) {
        const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
        // Mapped as data only, so none of the executable's code runs and its imports are not
        // loaded.
        HMODULE image = LoadLibraryExW(native.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(image, qPrintable(path));
        // Fetches the resource with the number 1 of the given type, or an empty array if a step
        // fails. The bytes are copied, because the pointer from LockResource() is valid only while
        // the image is loaded.
        const auto resource = [image](LPCWSTR type) {
            HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), type);
            HGLOBAL loaded = found ? LoadResource(image, found) : nullptr;
            const char *data = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
            return data ? QByteArray(data, int(SizeofResource(image, found))) : QByteArray();
        };
        const QByteArray manifest = resource(MAKEINTRESOURCEW(24));
        const QByteArray iconGroup = resource(MAKEINTRESOURCEW(14));
        // Released before the checks below, since a failing QVERIFY2 or QCOMPARE returns at once
        // and would leave the image loaded.
        FreeLibrary(image);

        QXmlStreamReader xml(manifest);
        QStringList found;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            // The local name without its prefix, so it does not matter which namespace prefixes
            // the manifest uses.
            const QString name = xml.name().toString();
            const QXmlStreamAttributes attributes = xml.attributes();
            if (name == QLatin1String("requestedExecutionLevel"))
                found << QStringLiteral("level=") + attributes.value(QStringLiteral("level")).toString();
            else if (name == QLatin1String("supportedOS"))
                found << QStringLiteral("os=") + attributes.value(QStringLiteral("Id")).toString();
            else if (name == QLatin1String("assemblyIdentity") && attributes.value(QStringLiteral("name")).startsWith(
                         QLatin1String("Microsoft.Windows.Common-Controls")))
                found << QStringLiteral("controls=") + attributes.value(QStringLiteral("version")).toString();
            else if (name == QLatin1String("longPathAware") || name == QLatin1String("dpiAwareness"))
                found << name + QLatin1Char('=') + xml.readElementText();
        }
        // atEnd() is true after an error as well, so a manifest that breaks off halfway is
        // reported here with the parser's reason.
        QVERIFY2(!xml.hasError(), qPrintable(path + QStringLiteral(": ") + xml.errorString()));
        found.sort();
        // Both lists are sorted, so the order within the manifest is free, but the whole list has
        // to match: a second supportedOS or a repeated setting fails too.
        QCOMPARE(found, QStringList({"controls=6.0.0.0", "dpiAwareness=PerMonitorV2, PerMonitor", "level=asInvoker",
                                     "longPathAware=true", "os={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));

        // GRPICONDIR: reserved, type 1, count; then 14-byte entries whose first byte is the width (0 = 256).
        QVERIFY2(iconGroup.size() >= 6, qPrintable(path));
        // The count is stored low byte first. The casts to uchar keep a byte above 127 from
        // turning negative.
        const int count = uchar(iconGroup.at(4)) | (uchar(iconGroup.at(5)) << 8);
        // Seven images make 6 + 14 * 7 = 104 bytes. Once this holds, the loop below cannot read
        // past the end.
        QCOMPARE(iconGroup.size(), 6 + 14 * count);
        QList<int> widths;
        for (int i = 0; i < count; ++i) {
            const int width = uchar(iconGroup.at(6 + 14 * i));
            widths << (width == 0 ? 256 : width);
        }
        std::sort(widths.begin(), widths.end());
        // Exactly one image of each width, in whatever order the group lists them; a second one of
        // the same width would fail.
        QCOMPARE(widths, QList<int>({16, 24, 32, 48, 64, 128, 256}));
    }
#endif
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWindowsForms)
#include "tst_windowsforms.moc"
