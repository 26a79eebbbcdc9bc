/*
 * Runs extractZip over packages built on the fly and compares what lands on disk with an expected
 * tree, covering ordinary packages, names and links that lead elsewhere, damaged or oversized
 * archives, and scarce threads, descriptors or disk space. Most tests come in pairs: a _data
 * function fills a table, and the function it is named after fetches one row, gets paths from
 * fresh(), writes the package, extracts it through extractInto() and checks error text and tree.
 * Tests share just the temporary folder m_dir, in which each has its own subfolder. Those that
 * change the locale, the thread pool or the descriptor limit put it back before judging the
 * outcome.
 */
#include "update/package/zipentryname.h"
#include "update/package/zipextract.h"

#include "fulldisk.h"
#include "treefixture.h"
#include "zipfixture.h"

#include <QtTest>

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <clocale>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using TreeFixture::Tree;
using ZipFixture::Entry;

namespace {

// An extraction as these tests compare it: whether it succeeded, and its error text when not (else
// `error` is left as it was).
bool extractInto(const QString &zip, const QString &destination, QString *error)
{
    // The result converts to true on success, and its error text is read only on failure. Callers
    // can therefore prefill `error` and see afterwards whether a failure was reported.
    const Result<void> extracted = extractZip(zip, destination);
    if (!extracted)
        *error = extracted.error();
    return extracted.ok();
}
// Shared by the rows that need many entries. The index runs from 0 to 699, so the last file is
// f699, and with folders picked by index % 10 it lies in d9.
constexpr int ManyEntries = 700;
}

// addColumn and QFETCH carry row values through Qt's meta-type system, which has to know these
// types. A new column type in a _data function may need a line here as well.
Q_DECLARE_METATYPE(TreeFixture::Tree)
Q_DECLARE_METATYPE(QList<ZipFixture::Entry>)
Q_DECLARE_METATYPE(QList<ZipFixture::RawEntry>)

class TestZipExtract : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. initTestCase runs once before
    // the others, and a slot ending in _data is not a test itself: it supplies the rows for the
    // slot with the same name without the suffix.
    void initTestCase();
    void extract_data();
    void extract();
    void unsafeNames_data();
    void unsafeNames();
    void linksStayOutside_data();
    void linksStayOutside();
    void replacesWhatIsInTheWay_data();
    void replacesWhatIsInTheWay();
    void keepsTimes_data();
    void keepsTimes();
    void quotedPaths();
    void laterEntryFails();
    void failures_data();
    void failures();
    void names_data();
    void names();
    void legacyNames_data();
    void legacyNames();
    void unsafePackages_data();
    void unsafePackages();
    void overlappingEntries_data();
    void overlappingEntries();
    void busyThreadPool();
    void fewDescriptors();
    void damagedOrOversized_data();
    void damagedOrOversized();
    void fullDisk_data();
    void fullDisk();

private:
    // Returns a path under m_dir where nothing exists yet but whose parent folder does. A test
    // that needs the path itself to be a folder has to create it.
    QString fresh(const QString &name) const;
    // Holds the files of all tests and is deleted with the test object. Tests that need a special
    // volume, such as fullDisk, put their destination elsewhere.
    QTemporaryDir m_dir;
};

void TestZipExtract::initTestCase()
{
    // Points QStandardPaths at its test locations, so that code asking for standard folders does
    // not touch the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// Builds the path from the running test function, the row's tag and the name, so rows cannot see
// each other's files: in the row "empty-file" of extract, "package.zip" becomes
// extract/empty-file/package.zip. A test without rows has no tag and gets "-" instead. Since the
// tag becomes a folder name, row names must be valid as one.
QString TestZipExtract::fresh(const QString &name) const
{
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString path = m_dir.filePath(QStringLiteral("%1/%2/%3")
                                            .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                                 tag.isEmpty() ? QStringLiteral("-") : tag, name));
    // Both removals are needed: removeRecursively handles a folder and leaves a plain file alone,
    // while QFile::remove handles the file. Calling fresh() twice with the same name in one row
    // therefore deletes what the first call's path held.
    QDir(path).removeRecursively();
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

void TestZipExtract::extract_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<Tree>("existing");
    QTest::addColumn<Tree>("expected");

    // The 7 bytes beyond 3 MiB make the last block a partial one for the usual buffer sizes. In
    // the pattern, i * 31 repeats every 256 bytes, but i >> 11 changes every 2048 bytes, so
    // neighbouring blocks differ and a block that was swapped, dropped or written twice shows up
    // in the comparison.
    QByteArray large(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 31) ^ (i >> 11));

    // In an expected tree, a key ending in "/" is a folder and has empty content. Demo/scripts/
    // and Demo/models/ have no entry of their own in the package, yet must appear because files
    // lie below them.
    QTest::newRow("files-and-folders")
        << QList<Entry>{ZipFixture::folder("Demo/"), ZipFixture::file("Demo/Demo.yslib", "{}"),
                        ZipFixture::file("Demo/scripts/main.ys", "print(1)"), ZipFixture::folder("Demo/empty/"),
                        ZipFixture::file("Demo/models/big.bin", large)}
        << Tree()
        << Tree{{"Demo/", ""}, {"Demo/Demo.yslib", "{}"}, {"Demo/scripts/", ""}, {"Demo/scripts/main.ys", "print(1)"},
                {"Demo/empty/", ""}, {"Demo/models/", ""}, {"Demo/models/big.bin", large}};
    QTest::newRow("files-without-folder-entries")
        << QList<Entry>{ZipFixture::file("a/b/c.txt", "c")} << Tree() << Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c.txt", "c"}};
    QTest::newRow("backslash-separators")
        << QList<Entry>{ZipFixture::file("Demo\\scripts\\main.ys", "m")} << Tree()
        << Tree{{"Demo/", ""}, {"Demo/scripts/", ""}, {"Demo/scripts/main.ys", "m"}};
    // Only a segment that is exactly ".." climbs, so "a..b", "...txt" and "..y" are ordinary names
    // that must be kept. A "." segment and an empty one vanish: "./top.txt" lands as top.txt and
    // "d//e.txt" as d/e.txt.
    QTest::newRow("dots-that-are-names")
        << QList<Entry>{ZipFixture::file("a..b/c.txt", "1"), ZipFixture::file("...txt", "2"),
                        ZipFixture::file("x/..y/z", "3"), ZipFixture::file("./top.txt", "4"),
                        ZipFixture::file("d//e.txt", "5")}
        << Tree()
        << Tree{{"a..b/", ""}, {"a..b/c.txt", "1"}, {"...txt", "2"}, {"x/", ""}, {"x/..y/", ""}, {"x/..y/z", "3"},
                {"top.txt", "4"}, {"d/", ""}, {"d/e.txt", "5"}};
    QTest::newRow("utf8-names") << QList<Entry>{ZipFixture::file("演示/说明.txt", "中文")} << Tree()
                                << Tree{{QString::fromUtf8("演示/"), ""}, {QString::fromUtf8("演示/说明.txt"), "中文"}};
    QTest::newRow("empty-file") << QList<Entry>{ZipFixture::file("empty.txt", "")} << Tree()
                                << Tree{{"empty.txt", ""}};
    // Extraction merges into a folder that already has content: a file of the same name is
    // replaced, while keep.txt, which the package does not mention, stays.
    QTest::newRow("overwrites-existing")
        << QList<Entry>{ZipFixture::file("a.txt", "new")} << Tree{{"a.txt", "old"}, {"keep.txt", "k"}}
        << Tree{{"a.txt", "new"}, {"keep.txt", "k"}};
    QTest::newRow("empty-archive") << QList<Entry>{} << Tree() << Tree();

    // Enough entries for the work to be shared out between threads.
    QList<Entry> many;
    // Lists files only, as they are inserted. The tree read from disk also has the folders, so
    // withFolders has to complete this one before the two can be equal.
    Tree manyTree;
    for (int i = 0; i < ManyEntries; ++i) {
        const QByteArray name = "d" + QByteArray::number(i % 10) + "/f" + QByteArray::number(i) + ".txt";
        many << ZipFixture::file(name, "content " + QByteArray::number(i));
        manyTree.insert(QString::fromLatin1(name), "content " + QByteArray::number(i));
    }
    QTest::newRow("many-entries") << many << Tree() << TreeFixture::withFolders(manyTree);
    // More folders than a writer keeps open, visited in turn.
    QList<Entry> spread;
    Tree spreadTree;
    for (int i = 0; i < ManyEntries; ++i) {
        // 150 and 7 have no common factor, so a pair of d and e numbers comes back only after 1050
        // entries. With 700 entries every file has a folder of its own: entry 0 goes to d0/e0 and
        // entry 150, the next one in d0, to d0/e3.
        const QByteArray name = "d" + QByteArray::number(i % 150) + "/e" + QByteArray::number(i % 7) + "/f"
            + QByteArray::number(i) + ".txt";
        spread << ZipFixture::file(name, "content " + QByteArray::number(i));
        spreadTree.insert(QString::fromLatin1(name), "content " + QByteArray::number(i));
    }
    QTest::newRow("many-entries-in-many-folders") << spread << Tree() << TreeFixture::withFolders(spreadTree);
    // The file comes before the entries of the folders that hold it, so the folders exist by the
    // time their own entries are reached. That must count neither as a duplicate nor as a
    // conflict.
    QTest::newRow("folders-and-files-in-any-order")
        << QList<Entry>{ZipFixture::file("Demo/a/x.txt", "x"), ZipFixture::folder("Demo/a/"), ZipFixture::folder("Demo/")}
        << Tree() << Tree{{"Demo/", ""}, {"Demo/a/", ""}, {"Demo/a/x.txt", "x"}};
}

// Without an existing tree, the destination is absent when the extraction starts, because fresh()
// creates just its parent "out". Those rows also check that extractZip creates the destination
// itself, even for an archive with no entries.
void TestZipExtract::extract()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(Tree, existing);
    QFETCH(Tree, expected);
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out/staging"));
    QVERIFY(ZipFixture::write(zip, entries));
    if (!existing.isEmpty())
        QVERIFY(TreeFixture::write(destination, existing));

    QString error = QStringLiteral("untouched");
    QVERIFY2(extractInto(zip, destination, &error), qPrintable(error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(TreeFixture::read(destination), expected);
}

// `reported` is the name as the error quotes it, with backslashes already turned into slashes:
// "..\evil.txt" is reported as "../evil.txt". The names are thus judged in the same form whichever
// separator the packing tool used.
void TestZipExtract::unsafeNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("reported");

    QTest::newRow("parent") << QByteArray("../evil.txt") << "../evil.txt";
    QTest::newRow("parent-inside") << QByteArray("a/../../evil.txt") << "a/../../evil.txt";
    QTest::newRow("parent-at-end") << QByteArray("a/..") << "a/..";
    QTest::newRow("only-parent") << QByteArray("..") << "..";
    QTest::newRow("drive-slash") << QByteArray("C:/x.txt") << "C:/x.txt";
    QTest::newRow("drive-relative") << QByteArray("c:x.txt") << "c:x.txt";
    QTest::newRow("leading-slash") << QByteArray("/x.txt") << "/x.txt";
    QTest::newRow("leading-backslash") << QByteArray("\\x.txt") << "/x.txt";
    QTest::newRow("backslash-parent") << QByteArray("..\\evil.txt") << "../evil.txt";
    QTest::newRow("backslash-parent-inside") << QByteArray("Demo\\..\\..\\evil.txt") << "Demo/../../evil.txt";
    QTest::newRow("drive-backslash") << QByteArray("D:\\Windows\\x.dll") << "D:/Windows/x.dll";
    QTest::newRow("unc") << QByteArray("\\\\server\\share\\x") << "//server/share/x";
    // Names that Windows would refuse, merge or write somewhere else.
    QTest::newRow("device-name") << QByteArray("CON") << "CON";
    // Windows reserves device names regardless of case and extension, so aux.txt still means the
    // device AUX. The rows after this one put such a name in the middle of a path and a space
    // before the extension, which Windows ignores too.
    QTest::newRow("device-name-lower-case-with-extension") << QByteArray("aux.txt") << "aux.txt";
    QTest::newRow("device-name-as-folder") << QByteArray("Demo/com1/x.txt") << "Demo/com1/x.txt";
    QTest::newRow("device-name-trailing-space") << QByteArray("nul .log") << "nul .log";
    QTest::newRow("trailing-dot") << QByteArray("Demo/readme.") << "Demo/readme.";
    QTest::newRow("trailing-space") << QByteArray("Demo/readme ") << "Demo/readme ";
    QTest::newRow("dots-only-folder") << QByteArray("x/.../y") << "x/.../y";
    QTest::newRow("alternate-stream") << QByteArray("Demo/good.txt:hidden") << "Demo/good.txt:hidden";
    // This name clashes with Demo/good.txt, which unsafeNames puts into every package before the
    // tested entry. On a file system that ignores case, the second would overwrite the first.
    QTest::newRow("differs-only-by-case") << QByteArray("DEMO/Good.TXT") << "DEMO/Good.TXT";
}

// The whole folder around the package is compared too, not just the destination: "../evil.txt"
// would land in out/, where a look at out/staging alone would miss it. The expected tree contains
// out/staging/, so the destination is created even when the package is then refused.
void TestZipExtract::unsafeNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, reported);
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out/staging"));
    // The unsafe entry comes last: nothing before it may have been written either.
    QVERIFY(ZipFixture::write(zip, {ZipFixture::folder("Demo/"), ZipFixture::file("Demo/good.txt", "good"),
                                    ZipFixture::file(name, "evil")}));

    QString error;
    QVERIFY(!extractInto(zip, destination, &error));
    QCOMPARE(error, QStringLiteral("unsafe zip entry: ") + reported);
    QCOMPARE(TreeFixture::read(destination), Tree());
    QCOMPARE(TreeFixture::read(QFileInfo(zip).absolutePath()), Tree({{"package.zip", TestSupport::readFile(zip)},
                                                                      {"out/", ""}, {"out/staging/", ""}}));
}

// %OUTSIDE% stands for a path that is not known here, because fresh() needs the tag of the running
// row. linksStayOutside fills it in, both in the entries and in the expected tree.
void TestZipExtract::linksStayOutside_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<bool>("linkInDestination"); // destination/out is a link to the outside folder
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Tree>("expected");

    // A link entry stores its target as content. Extracted, it becomes a plain file holding that
    // text, so nothing on disk points outside.
    QTest::newRow("link-entry-becomes-file")
        << QList<Entry>{ZipFixture::link("shortcut", "%OUTSIDE%/secret.txt")} << false << true
        << Tree{{"shortcut", "%OUTSIDE%/secret.txt"}};
    // The link becomes a plain file, so nothing can be put below it: refused before anything is written.
    QTest::newRow("file-through-link-entry")
        << QList<Entry>{ZipFixture::link("out", "%OUTSIDE%"), ZipFixture::file("out/evil.txt", "evil")} << false
        << false << Tree();
    // Here the link was in the destination before, and the package needs a real folder at that
    // place. The link itself is replaced by a folder; following it would put evil.txt into the
    // outside folder.
    QTest::newRow("file-through-link-on-disk") << QList<Entry>{ZipFixture::file("out/evil.txt", "evil")} << true
                                               << true << Tree{{"out/", ""}, {"out/evil.txt", "evil"}};
    QTest::newRow("file-over-link-on-disk") << QList<Entry>{ZipFixture::file("out", "plain")} << true << true
                                            << Tree{{"out", "plain"}};
}

// Extracts next to a folder that must not change, with links in the package or in the destination
// pointing at it. The outside tree is compared whether the extraction succeeds or is refused.
void TestZipExtract::linksStayOutside()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, linkInDestination);
    QFETCH(bool, ok);
    QFETCH(Tree, expected);
    const QString outside = fresh(QStringLiteral("outside"));
    const Tree outsideTree{{"secret.txt", "secret"}};
    QVERIFY(TreeFixture::write(outside, outsideTree));
    for (Entry &entry : entries)
        entry.content.replace("%OUTSIDE%", QFile::encodeName(outside));
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("staging"));
    QVERIFY(ZipFixture::write(zip, entries));
    // The destination must exist beforehand so that the link can be placed inside it.
    QDir().mkpath(destination);
    if (linkInDestination)
        QVERIFY(QFile::link(outside, destination + QStringLiteral("/out")));

    QString error;
    QCOMPARE(extractInto(zip, destination, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    QCOMPARE(TreeFixture::read(outside), outsideTree);
    Tree actual = TreeFixture::read(destination);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        it.value().replace("%OUTSIDE%", QFile::encodeName(outside));
    QCOMPARE(actual, expected);
    // A tree of names and contents need not tell a link from what it points to, so the entries are
    // checked one by one as well. The System filter makes the iterator list broken links too, and
    // since it does not follow links, it stays inside the destination.
    QDirIterator it(destination, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(!QFileInfo(it.next()).isSymLink(), qPrintable(it.filePath()));
}

void TestZipExtract::replacesWhatIsInTheWay_data()
{
    QTest::addColumn<QString>("existing"); // what stands at "a.txt" in the destination before
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<Tree>("expected");

    // Opening a pipe for writing blocks until someone reads from it, so an extraction that opened
    // the existing path would hang instead of failing. The pipe has to be replaced by a new file.
    QTest::newRow("pipe-where-a-file-goes") << "pipe" << QList<Entry>{ZipFixture::file("a.txt", "new")}
                                            << Tree{{"a.txt", "new"}};
    // Written through, the link would change the file outside.
    QTest::newRow("hard-link-to-a-file-outside") << "hard-link" << QList<Entry>{ZipFixture::file("a.txt", "new")}
                                                 << Tree{{"a.txt", "new"}};
    // An empty folder gives way to a file. One with content does not: laterEntryFails puts such a
    // folder in the way and expects an error.
    QTest::newRow("empty-folder-where-a-file-goes") << "folder" << QList<Entry>{ZipFixture::file("a.txt", "new")}
                                                    << Tree{{"a.txt", "new"}};
    QTest::newRow("file-where-a-folder-entry-goes")
        << "file" << QList<Entry>{ZipFixture::folder("a.txt/"), ZipFixture::file("a.txt/b.txt", "b")}
        << Tree{{"a.txt/", ""}, {"a.txt/b.txt", "b"}};
}

// Puts one obstacle at a.txt, extracts over it and expects the package's version there. The
// outside tree matters for the hard link, which is a second name for secret.txt: writing into the
// existing file would turn "secret" into "new" there as well.
void TestZipExtract::replacesWhatIsInTheWay()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, existing);
    QFETCH(QList<Entry>, entries);
    QFETCH(Tree, expected);
    const QString outside = fresh(QStringLiteral("outside"));
    const Tree outsideTree{{"secret.txt", "secret"}};
    QVERIFY(TreeFixture::write(outside, outsideTree));
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("staging"));
    QVERIFY(ZipFixture::write(zip, entries));
    QVERIFY(QDir().mkpath(destination));
    // The POSIX calls below take the file name as bytes in the system's encoding, which encodeName
    // produces. decodeName turns it back for the Qt calls.
    const QByteArray target = QFile::encodeName(destination + QStringLiteral("/a.txt"));
    if (existing == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(target.constData(), 0644), 0);
    if (existing == QLatin1String("hard-link"))
        QCOMPARE(::link(QFile::encodeName(outside + QStringLiteral("/secret.txt")).constData(), target.constData()), 0);
    if (existing == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(QFile::decodeName(target)));
    if (existing == QLatin1String("file"))
        QVERIFY(TestSupport::writeFile(QFile::decodeName(target), "old"));

    QString error;
    QVERIFY2(extractInto(zip, destination, &error), qPrintable(error));
    // Read only once it is no pipe, which would block the read.
    const QFileInfo written(QFile::decodeName(target));
    // A pipe is neither file nor folder, and a failing QVERIFY returns from the test at once, so
    // the reading comparison below is not reached in that case.
    QVERIFY(written.isFile() || written.isDir());
    QCOMPARE(TreeFixture::read(destination), expected);
    QCOMPARE(TreeFixture::read(outside), outsideTree);
#else
    QSKIP("pipes and hard links are POSIX; the Windows form writes through libarchive");
#endif
}

void TestZipExtract::keepsTimes_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("one-writer") << 3;
    QTest::newRow("writers-of-the-pool") << ManyEntries;
}

// Creating something in a folder changes that folder's modification time, so a time set when the
// folder is made is lost once its contents arrive. Demo shows this, while Demo/empty has nothing
// put into it. The last path follows the loop: with 3 files it is Demo/d2/f2, with 700
// Demo/d9/f699. The folders d0 to d9 have no entries and thus no stored time, so theirs are not
// compared.
void TestZipExtract::keepsTimes()
{
    QFETCH(int, files);
    QList<Entry> entries{ZipFixture::folder("Demo/"), ZipFixture::folder("Demo/empty/")};
    for (int i = 0; i < files; ++i)
        entries << ZipFixture::file("Demo/d" + QByteArray::number(i % 10) + "/f" + QByteArray::number(i), "x");
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(ZipFixture::write(zip, entries));

    QString error;
    QVERIFY2(extractInto(zip, destination, &error), qPrintable(error));
    // The fixture's entries are all from 1700000000; folders keep theirs after their files are in.
    for (const QString &path : {QStringLiteral("Demo"), QStringLiteral("Demo/empty"), QStringLiteral("Demo/d0/f0"),
                                QStringLiteral("Demo/d%1/f%2").arg((files - 1) % 10).arg(files - 1)})
        QCOMPARE(QFileInfo(destination + QLatin1Char('/') + path).lastModified().toSecsSinceEpoch(), qint64(1700000000));
}

// Folder, package and destination all have an apostrophe in their names. It would end a quoted
// string early if a path were ever placed in a command line or script without escaping.
void TestZipExtract::quotedPaths()
{
    const QString folder = fresh(QStringLiteral("O'Brien's files"));
    QVERIFY(QDir().mkpath(folder));
    const QString zip = folder + QStringLiteral("/it's.zip");
    const QString destination = folder + QStringLiteral("/out'put");
    QVERIFY(ZipFixture::write(zip, {ZipFixture::file("Demo/Demo.yslib", "{}")}));
    QString error;
    QVERIFY2(extractInto(zip, destination, &error), qPrintable(error));
    QCOMPARE(TreeFixture::read(destination), Tree({{"Demo/", ""}, {"Demo/Demo.yslib", "{}"}}));
}

// The obstacle is d/f699.txt as a folder with a file inside, which must not be deleted to make
// room. Other files may already be written when this one fails, so the destination is not
// compared. The message has to name the failing file, but the rest of its text is left open.
void TestZipExtract::laterEntryFails()
{
    QList<Entry> entries;
    for (int i = 0; i < ManyEntries; ++i)
        entries << ZipFixture::file("d/f" + QByteArray::number(i) + ".txt", "x");
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(ZipFixture::write(zip, entries));
    // A folder in the way of the last file: the failure comes from whichever writer reaches it.
    QVERIFY(TreeFixture::write(destination, {{QStringLiteral("d/f%1.txt/inner").arg(ManyEntries - 1), "blocker"}}));

    QString error;
    QVERIFY(!extractInto(zip, destination, &error));
    QVERIFY2(error.contains(QStringLiteral("f%1.txt").arg(ManyEntries - 1)), qPrintable(error));
}

void TestZipExtract::failures_data()
{
    // Names the obstacle that failures() prepares: no package, a file where the destination's
    // parent should be, plain text in place of the archive, or an archive cut in half.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error"); // %Z zip path, %D destination; ending in "…" compares the start

    QTest::newRow("zip-missing") << "missing" << "zip not found: %Z";
    QTest::newRow("destination-blocked") << "blocked" << "unable to create destination directory: %D";
    // With nothing before the "…", any message matches. These rows require just that there is one,
    // since its wording is not fixed here.
    QTest::newRow("not-a-zip") << "text" << "…";
    QTest::newRow("truncated") << "truncated" << "…";
}

// Starts from a good package, unless it should be missing, and then spoils the package or the
// destination as the row says. Where the destination exists afterwards it must be empty, so a
// broken archive may not leave behind even the a.txt at its start.
void TestZipExtract::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    const QString zip = fresh(QStringLiteral("package.zip"));
    QString destination = fresh(QStringLiteral("out"));
    QByteArray bytes;
    if (setup != QLatin1String("missing")) {
        QByteArray content(200000, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 ^ (i >> 5));
        QVERIFY(ZipFixture::write(zip, {ZipFixture::file("a.txt", "a"), ZipFixture::file("b.bin", content)}));
        bytes = TestSupport::readFile(zip);
    }
    if (setup == QLatin1String("blocked")) {
        QVERIFY(TestSupport::writeFile(destination, "a file where the folder should be"));
        // Moves the destination below a plain file, so that it cannot be created. The variable is
        // changed rather than a copy because %D in the expected message must become this longer
        // path.
        destination += QStringLiteral("/staging");
    }
    if (setup == QLatin1String("text"))
        QVERIFY(TestSupport::writeFile(zip, "this is not an archive\n"));
    // A ZIP archive keeps its directory at the end, so the first half has lost it along with part
    // of the content.
    if (setup == QLatin1String("truncated"))
        QVERIFY(TestSupport::writeFile(zip, bytes.left(bytes.size() / 2)));

    QString message;
    QVERIFY(!extractInto(zip, destination, &message));
    QVERIFY(!message.isEmpty());
    error.replace(QStringLiteral("%Z"), zip).replace(QStringLiteral("%D"), destination);
    // 0x2026 is the "…" character. chopped(1) removes it, and what is left has to be the start of
    // the message.
    if (error.endsWith(QChar(0x2026)))
        QVERIFY2(message.startsWith(error.chopped(1)), qPrintable(message));
    else
        QCOMPARE(message, error);
    if (QFileInfo(destination).isDir())
        QCOMPARE(TreeFixture::read(destination), Tree());
}

// The code page the rows for names without the UTF-8 flag are written for: GBK, as on the
// Chinese Windows machines the packages come from (Windows reads them in its ANSI code page).
bool legacyCodePageIsGbk()
{
#ifdef Q_OS_WIN
    return ::GetACP() == 936;
#else
    return true;
#endif
}

// The third value of a RawEntry is the UTF-8 flag, set unless a row says false. The rows combine
// flag, actual encoding and locale: valid UTF-8 is read as such even without the flag, GBK is
// tried only when the flag is missing, and the process locale makes no difference. In the errors,
// the undecodable name appears with its non-ASCII bytes as %XX.
void TestZipExtract::names_data()
{
    using ZipFixture::RawEntry;
    QTest::addColumn<QList<RawEntry>>("entries");
    QTest::addColumn<bool>("cLocale");
    QTest::addColumn<bool>("needsGbk"); // the row reads a name in the legacy code page
    QTest::addColumn<Tree>("expected"); // empty: the extraction fails
    QTest::addColumn<QString>("error");

    const QByteArray chinese = QByteArray("models/") + "缺陷检测.model";
    // The same name as a tool on a Chinese Windows writes it: GBK, no flag.
    const QByteArray gbk = "models/\xC8\xB1\xCF\xDD\xBC\xEC\xB2\xE2.model";
    const Tree chineseTree{{"models/", ""}, {QString::fromUtf8(chinese), "m"}};
    QTest::newRow("utf8-flag") << QList<RawEntry>{{chinese, "m"}} << false << false << chineseTree << "";
    QTest::newRow("utf8-flag-under-lang-c") << QList<RawEntry>{{chinese, "m"}} << true << false << chineseTree << "";
    QTest::newRow("utf8-without-flag") << QList<RawEntry>{{chinese, "m", false}} << false << false << chineseTree << "";
    QTest::newRow("utf8-without-flag-under-lang-c")
        << QList<RawEntry>{{chinese, "m", false}} << true << false << chineseTree << "";
    QTest::newRow("gbk-without-flag") << QList<RawEntry>{{gbk, "m", false}} << false << true << chineseTree << "";
    QTest::newRow("gbk-without-flag-under-lang-c")
        << QList<RawEntry>{{gbk, "m", false}} << true << true << chineseTree << "";
    QTest::newRow("ascii-without-flag") << QList<RawEntry>{{"Demo/a.txt", "a", false}} << true << false
                                        << Tree{{"Demo/", ""}, {"Demo/a.txt", "a"}} << "";
    // CP437 box characters and an accent, which are neither UTF-8 nor GBK: refused, not garbled.
    QTest::newRow("cp437-box-without-flag")
        << QList<RawEntry>{{"good.txt", "g", false}, {"\xC9\xCD\xBB.txt", "b", false}} << false << true << Tree()
        << "zip entry name cannot be decoded: %C9%CD%BB.txt";
    QTest::newRow("cp437-accent-without-flag") << QList<RawEntry>{{"caf\x82.txt", "c", false}} << true << true
                                               << Tree() << "zip entry name cannot be decoded: caf%82.txt";
    // The bytes FF and FE occur nowhere in valid UTF-8, so this name cannot match its flag.
    QTest::newRow("utf8-flag-invalid-bytes")
        << QList<RawEntry>{{"good.txt", "g"}, {"bad\xff\xfe.txt", "b"}} << false << false << Tree()
        << "zip entry name cannot be decoded: bad%FF%FE.txt";
    QTest::newRow("utf8-flag-invalid-bytes-under-lang-c")
        << QList<RawEntry>{{"good.txt", "g"}, {"bad\xff\xfe.txt", "b"}} << true << false << Tree()
        << "zip entry name cannot be decoded: bad%FF%FE.txt";
    // With the flag, GBK bytes are no UTF-8: the flag is believed.
    QTest::newRow("gbk-with-flag") << QList<RawEntry>{{gbk, "m"}} << false << false << Tree()
                                   << "zip entry name cannot be decoded: models/%C8%B1%CF%DD%BC%EC%B2%E2.model";
}

void TestZipExtract::names()
{
    QFETCH(QList<ZipFixture::RawEntry>, entries);
    QFETCH(bool, cLocale);
    QFETCH(bool, needsGbk);
    QFETCH(Tree, expected);
    QFETCH(QString, error);
    if (needsGbk && !legacyCodePageIsGbk())
        QSKIP("written for a Chinese system code page (936); legacyNames checks that code page here");
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(TestSupport::writeFile(zip, ZipFixture::rawZip(entries)));

    // As if started with LANG=C: the library's idea of the locale's character set is ASCII.
    const QByteArray previous = std::setlocale(LC_ALL, nullptr);
    if (cLocale)
        std::setlocale(LC_ALL, "C");
    QString message;
    const bool ok = extractInto(zip, destination, &message);
    // The locale belongs to the whole process, so it is restored before the first comparison,
    // which could leave the function early. `previous` is a copy because a later setlocale call
    // may overwrite the string that the first one returned.
    std::setlocale(LC_ALL, previous.constData());

    QCOMPARE(message, error);
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(TreeFixture::read(destination), expected);
}

// GBK characters outside ASCII take two bytes, and the second is at least 40. So 81 40 decodes to
// U+4E02, while BB before "." (2E) and C8 at the end of the name lack a usable second byte. 80 is
// the exception: code page 936 has the euro sign there as a single byte, and decodeGbk must agree
// with it.
void TestZipExtract::legacyNames_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("gbk") << QByteArray("\xC8\xB1\xCF\xDD\xBC\xEC\xB2\xE2.model") << true
                         << QString::fromUtf8("缺陷检测.model");
    QTest::newRow("gbk-extension-area") << QByteArray("\x81\x40") << true << QString(QChar(0x4E02));
    QTest::newRow("lead-byte-before-ascii") << QByteArray("\xBB.txt") << false << QString();
    QTest::newRow("lead-byte-at-end") << QByteArray("a\xC8") << false << QString();
    QTest::newRow("byte-ff") << QByteArray("\xFF\xFF") << false << QString();
    QTest::newRow("euro-sign") << QByteArray("\x80.txt") << true << QString::fromUtf8("€.txt");
}

// The legacy code page of a Chinese Windows: GBK elsewhere, code page 936 on Windows whatever the
// system's own is.
void TestZipExtract::legacyNames()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, decodes);
    QFETCH(QString, expected);
    // Prefilled to check that a name that cannot be decoded leaves the output as it was, with no
    // partly decoded text in it.
    QString name = QStringLiteral("untouched");
#ifdef Q_OS_WIN
    const bool ok = ZipEntryName::decodeCodePage(stored, 936, &name);
#else
    const bool ok = ZipEntryName::decodeGbk(stored, &name);
#endif
    QCOMPARE(ok, decodes);
    QCOMPARE(name, decodes ? expected : QStringLiteral("untouched"));
}

// In every row the second entry is the one refused, and where a reason follows in brackets it
// quotes the earlier path in its own spelling. Duplicates are found on the cleaned path: "a/./b"
// and "a//b" both become a/b. Paths that differ only in case count as the same, whatever the file
// system running the test does. Files also conflict with folders that exist just because another
// entry lies below them.
void TestZipExtract::unsafePackages_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("error");

    QTest::newRow("same-file-twice") << QList<Entry>{ZipFixture::file("dup.txt", "first"),
                                                     ZipFixture::file("dup.txt", "last")}
                                     << "unsafe zip entry: dup.txt (a second entry for dup.txt)";
    QTest::newRow("same-folder-twice") << QList<Entry>{ZipFixture::folder("Demo/"), ZipFixture::folder("Demo/")}
                                       << "unsafe zip entry: Demo/ (a second entry for Demo)";
    QTest::newRow("dot-segment-duplicate") << QList<Entry>{ZipFixture::file("a/b", "1"), ZipFixture::file("a/./b", "2")}
                                           << "unsafe zip entry: a/./b (a second entry for a/b)";
    QTest::newRow("double-slash-duplicate") << QList<Entry>{ZipFixture::file("a/b", "1"), ZipFixture::file("a//b", "2")}
                                            << "unsafe zip entry: a//b (a second entry for a/b)";
    QTest::newRow("file-then-implied-folder-by-case")
        << QList<Entry>{ZipFixture::file("Notes", "n"), ZipFixture::file("notes/readme.txt", "r")}
        << "unsafe zip entry: notes/readme.txt (Notes is a file in the package)";
    QTest::newRow("file-then-implied-folder-one-letter")
        << QList<Entry>{ZipFixture::file("A", "a"), ZipFixture::file("a/x.txt", "x")}
        << "unsafe zip entry: a/x.txt (A is a file in the package)";
    QTest::newRow("implied-folder-then-file-by-case")
        << QList<Entry>{ZipFixture::file("notes/readme.txt", "r"), ZipFixture::file("Notes", "n")}
        << "unsafe zip entry: Notes (notes is a folder in the package)";
    QTest::newRow("file-then-implied-folder-same-case")
        << QList<Entry>{ZipFixture::file("Notes", "n"), ZipFixture::file("Notes/readme.txt", "r")}
        << "unsafe zip entry: Notes/readme.txt (Notes is a file in the package)";
    // The paths already differ in case at Demo and demo, but both are folders there. The reported
    // conflict is one level deeper, where demo/models has to be a folder and Demo/Models is a
    // file.
    QTest::newRow("deep-implied-folder-by-case")
        << QList<Entry>{ZipFixture::file("Demo/Models", "m"), ZipFixture::file("demo/models/a/b.bin", "b")}
        << "unsafe zip entry: demo/models/a/b.bin (Demo/Models is a file in the package)";
    // Unlike the rows above, this error ends after the name, with no reason in brackets.
    QTest::newRow("folder-entry-then-file-by-case")
        << QList<Entry>{ZipFixture::folder("Logs/"), ZipFixture::file("logs", "l")}
        << "unsafe zip entry: logs";
}

// Packages whose entries would land on one another: nothing is written.
void TestZipExtract::unsafePackages()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, error);
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(ZipFixture::write(zip, entries));

    QString message;
    QVERIFY(!extractInto(zip, destination, &message));
    QCOMPARE(message, error);
    QCOMPARE(TreeFixture::read(destination), Tree());
}

// The values after the content of a RawEntry are, in order, the UTF-8 flag, the declared size, a
// wrong checksum, the offset of the local header and the name stored there. -1 leaves size or
// offset at its natural value. These rows use the last two to make the directory and the local
// headers contradict each other.
void TestZipExtract::overlappingEntries_data()
{
    using ZipFixture::RawEntry;
    QTest::addColumn<QList<RawEntry>>("entries");
    QTest::addColumn<QString>("error");

    // 2,000 directory records for one local header: the library would keep one of them.
    QList<RawEntry> shared{{"f0.txt", "shared"}};
    // Starts at 1 because f0.txt is the entry that really owns the header at offset 0. The other
    // 1999 records point to that same offset, and f1.txt, the first of them, is the one reported.
    for (int i = 1; i < 2000; ++i)
        shared << RawEntry{"f" + QByteArray::number(i) + ".txt", "shared", true, -1, false, 0};
    QTest::newRow("one-local-header-for-many") << shared
                                               << "unsafe zip entry: f1.txt (shares its data with another entry)";
    // The second entry's local header lies inside the first entry's data.
    const QByteArray inner = ZipFixture::rawZip({{"b.txt", "bbbb"}}).left(30 + 5 + 4);
    // A local header is 30 bytes plus the name, so a.txt's content begins at offset 30 + 5 = 35.
    // That content is a complete local entry for b.txt: 30 + 5 + 4 = 39 bytes, cut off before the
    // inner archive's directory. The record for b.txt points at offset 35, straight into it.
    QTest::newRow("header-inside-data")
        << QList<RawEntry>{{"a.txt", inner}, {"b.txt", "bbbb", true, -1, false, 30 + 5}}
        << "unsafe zip entry: b.txt (starts inside the data of another entry)";
    // The library takes the local header's name: the one checked must be the one written.
    QTest::newRow("local-name-differs")
        << QList<RawEntry>{{"good.txt", "evil", true, -1, false, -1, "../evil.txt"}}
        << "unsafe zip entry: good.txt (its local header names another path)";
}

void TestZipExtract::overlappingEntries()
{
    QFETCH(QList<ZipFixture::RawEntry>, entries);
    QFETCH(QString, error);
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(TestSupport::writeFile(zip, ZipFixture::rawZip(entries)));

    QString message;
    QVERIFY(!extractInto(zip, destination, &message));
    QCOMPARE(message, error);
    QCOMPARE(TreeFixture::read(destination), Tree());
}

// Called from a task of a pool with no thread to spare (as an update task on a busy global pool),
// the extraction still finishes: its writers do not wait for that pool.
void TestZipExtract::busyThreadPool()
{
    // 1200 entries of 32 KiB make 37.5 MiB. If the queue limit is raised beyond that, the reader
    // no longer has to wait for the writers and this test loses its point.
    constexpr int kEntries = 1200;
    constexpr int kEntryBytes = 32 * 1024; // together more than the reader may queue for the writers
    QList<Entry> entries;
    Tree expected;
    // A fixed seed gives the same content on every run. The unsigned multiplication wraps by
    // design, and bits 16 to 19 are used because the lowest bits of such a generator repeat
    // quickly. The result is 16 different letters, "a" to "p", which deflate to roughly half their
    // size, far from the ratio at which a package is refused.
    quint32 seed = 12345;
    for (int i = 0; i < kEntries; ++i) {
        QByteArray content(kEntryBytes, Qt::Uninitialized);
        for (char &character : content) {
            seed = seed * 1103515245u + 12345u;
            character = char('a' + ((seed >> 16) & 15));
        }
        const QByteArray name = "d" + QByteArray::number(i % 20) + "/f" + QByteArray::number(i) + ".bin";
        entries << ZipFixture::file(name, content);
        expected.insert(QString::fromLatin1(name), content);
    }
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(ZipFixture::write(zip, entries));

    QThreadPool *pool = QThreadPool::globalInstance();
    const int previous = pool->maxThreadCount();
    // One thread is held by the blocker and the other runs the extraction itself, so a writer
    // queued on this pool would not get to start and the extraction would wait for it forever.
    pool->setMaxThreadCount(2);
    QSemaphore blocker;
    pool->start([&blocker]() { blocker.acquire(); });
    std::atomic<bool> done{false};
    // `ok` and `error` are plain variables written by the task. They are read only after
    // waitForFinished has returned, while the waiting loop looks at the atomic `done` alone.
    bool ok = false;
    QString error;
    QFuture<void> task = QtConcurrent::run(pool, [&]() {
        ok = extractInto(zip, destination, &error);
        done = true;
    });
    const bool finished = QTest::qWaitFor([&done]() { return done.load(); }, 30000);
    // Whatever happened, the pool gets its threads back so that a stalled run ends too.
    blocker.release();
    // Both waits come before any check that may return early: the lambdas hold references to the
    // local semaphore, flags and strings, which must outlive them. The order matters too, since
    // without the release above, waitForDone would wait for the blocker without end.
    task.waitForFinished();
    pool->waitForDone();
    pool->setMaxThreadCount(previous);
    QVERIFY2(finished, "the extraction did not finish while the pool was busy");
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(TreeFixture::read(destination), TreeFixture::withFolders(expected));
}

// With few descriptors left, the writers keep fewer folders open instead of failing.
void TestZipExtract::fewDescriptors()
{
#ifdef Q_OS_UNIX
    QList<Entry> entries;
    Tree expected;
    for (int i = 0; i < ManyEntries; ++i) {
        const QByteArray name = "d" + QByteArray::number(i % 150) + "/e" + QByteArray::number(i % 7) + "/f"
            + QByteArray::number(i) + ".txt";
        entries << ZipFixture::file(name, "content " + QByteArray::number(i));
        expected.insert(QString::fromLatin1(name), "content " + QByteArray::number(i));
    }
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    QVERIFY(ZipFixture::write(zip, entries));

    // A few dozen descriptors beyond those open now: far fewer than full folder caches take.
    const int open = QDir(QStringLiteral("/proc/self/fd")).exists()
        ? QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()
        : 64;
    // The limit is set relative to the descriptors in use, so that it is tight however many the
    // test process already has. Where /proc/self/fd does not exist, 64 is an assumed count.
    rlimit previous{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit lowered = previous;
    // Lowers only the soft limit. The hard limit stays as it was, which is what allows an ordinary
    // user to raise the soft one again afterwards.
    lowered.rlim_cur = rlim_t(open + 40);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QString error;
    const bool ok = extractInto(zip, destination, &error);
    // Restored before the result is judged, so that a failed check does not leave the later tests
    // with few descriptors, and reading the tree back does not run under the limit.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &previous), 0);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(TreeFixture::read(destination), TreeFixture::withFolders(expected));
#else
    QSKIP("descriptor limits are POSIX; the Windows writer keeps no folders open");
#endif
}

// Each row fills one of the two entry columns. Raw entries can lie about size and checksum, the
// fourth and fifth value, while the bomb needs content that is really compressed. A problem with
// one entry's content is reported as its name and a colon, a problem with the declared total as
// "zip declares".
void TestZipExtract::damagedOrOversized_data()
{
    using ZipFixture::RawEntry;
    QTest::addColumn<QList<RawEntry>>("raw");     // empty: `deflated` is used
    QTest::addColumn<QList<Entry>>("deflated");
    QTest::addColumn<QString>("error");           // the start of the message

    QTest::newRow("checksum-mismatch") << QList<RawEntry>{{"a.txt", QByteArray(5000, 'a'), true, -1, true}}
                                       << QList<Entry>{} << "a.txt: ";
    // Enough entries for the reader to hand them to writers of the pool; the bad one comes last.
    QList<RawEntry> many;
    for (int i = 0; i < ManyEntries; ++i)
        many << RawEntry{"d/f" + QByteArray::number(i) + ".txt", "x"};
    many << RawEntry{"d/bad.txt", QByteArray(3000, 'b'), true, -1, true};
    QTest::newRow("checksum-mismatch-after-many") << many << QList<Entry>{} << "d/bad.txt: ";
    QTest::newRow("declares-int64-max")
        << QList<RawEntry>{{"big.bin", "tiny", true, std::numeric_limits<qint64>::max()}} << QList<Entry>{}
        << "zip declares 9223372036854775807 bytes of content";
    // Added in 64 bits, the two sizes would wrap to -2 and slip below any upper limit. The
    // expected message shows the total held at the largest value instead.
    QTest::newRow("declares-two-entries-that-overflow")
        << QList<RawEntry>{{"a.bin", "a", true, std::numeric_limits<qint64>::max()},
                           {"b.bin", "b", true, std::numeric_limits<qint64>::max()}}
        << QList<Entry>{} << "zip declares 9223372036854775807 bytes of content";
    // Declares 10 bytes but delivers 4000. The declared total looks harmless, so this has to be
    // noticed while the content is being read.
    QTest::newRow("content-longer-than-declared")
        << QList<RawEntry>{{"a.txt", QByteArray(4000, 'x'), true, 10}} << QList<Entry>{} << "a.txt: ";
    // 32 MiB of zeros deflate to a few dozen KiB: far past 200 to 1.
    QTest::newRow("bomb") << QList<RawEntry>{} << QList<Entry>{ZipFixture::file("zeros.bin", QByteArray(32 << 20, 0))}
                          << "zip declares 33554432 bytes of content, more than allowed for a ";
}

// The destination is not compared here: a wrong checksum shows only once the content has been
// read, and by then other files may have been written.
void TestZipExtract::damagedOrOversized()
{
    QFETCH(QList<ZipFixture::RawEntry>, raw);
    QFETCH(QList<Entry>, deflated);
    QFETCH(QString, error);
    const QString zip = fresh(QStringLiteral("package.zip"));
    const QString destination = fresh(QStringLiteral("out"));
    if (raw.isEmpty())
        QVERIFY(ZipFixture::write(zip, deflated));
    else
        QVERIFY(TestSupport::writeFile(zip, ZipFixture::rawZip(raw)));

    QString message;
    QVERIFY(!extractInto(zip, destination, &message));
    QVERIFY2(message.startsWith(error), qPrintable(message));
}

void TestZipExtract::fullDisk_data()
{
    QTest::addColumn<bool>("refuseWritesOnly");
    // The volume itself is full (as root a small tmpfs), or every file write past 4 KiB fails
    // as ENOSPC would, which only the write path sees.
    QTest::newRow("volume-full") << false;
    QTest::newRow("writes-refused") << true;
}

// Extracts onto a volume that runs out of room and expects an error instead of a silently
// shortened file. With the volume full, the step that fails first is left open, so any message
// will do. With writes refused, the 2 bytes of Demo.yslib fit under the 4096 limit and the 256 KiB
// of m.bin do not, so the message must name m.bin.
void TestZipExtract::fullDisk()
{
    QFETCH(bool, refuseWritesOnly);
    QByteArray content(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) ^ (i >> 7));
    const QString zip = fresh(QStringLiteral("package.zip"));
    QVERIFY(ZipFixture::write(zip, {ZipFixture::file("Demo/Demo.yslib", "{}"),
                                    ZipFixture::file("Demo/models/m.bin", content)}));
    FullDisk disk(1024);
    QVERIFY(disk.isValid());
    const QString destination = disk.path() + QStringLiteral("/staging");
    // Created while there is still room, because a new folder on a full volume could fail here
    // instead of in the extraction.
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(refuseWritesOnly ? disk.limitFileSize(4096) : disk.fill(0));

    QString message;
    const bool ok = extractInto(zip, destination, &message);
    // Lifts the restriction before the checks, since a failing one returns at once and the tests
    // and cleanup that follow should not run under it.
    disk.release();
    QVERIFY(!ok);
    QVERIFY(!message.isEmpty());
    if (refuseWritesOnly)
        QVERIFY2(message.startsWith(QStringLiteral("Demo/models/m.bin: ")), qPrintable(message));
}

// Provides a main function with a QCoreApplication, which is enough for the event loop that
// busyThreadPool waits in and needs no display. The .moc file included after it holds the
// meta-object code for the class, needed here because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestZipExtract)
#include "tst_zipextract.moc"
