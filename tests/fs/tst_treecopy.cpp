/*
 * Runs the copy, removal, search and entry-kind functions of Fs on real files and checks what they
 * leave on disk and the exact error text they return. Most tests take their rows from a _data
 * slot, build the starting state from a Tree or a single file, make one Fs call and compare the
 * outcome. They share one temporary folder: fresh() gives a path of its own to each test and row
 * that asks for one, and the remaining tests pick distinct names in the folder themselves. No test
 * relies on files made by another.
 */
#include "fs/regularfile.h"
#include "fs/treecopy.h"
#include "readonlyguard.h"
#include "testsupport.h"
#include "treefixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using TreeFixture::Tree;

// Lets a Tree travel through QVariant, which addColumn and QFETCH need. The macro has to stand
// outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(TreeFixture::Tree)

class TestTreeCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyTree_data();
    void copyTree();
    void copyFailures_data();
    void copyFailures();
    void removeTree_data();
    void removeTree();
    void removeFailure();
    void firstFile_data();
    void firstFile();
    void entryKindAskedOfAHandle_data();
    void entryKindAskedOfAHandle();
    void entrySwappedForAPipeIsLeftOut();
    void copyRegularFileAsOpened_data();
    void copyRegularFileAsOpened();

private:
    QString fresh(const QString &name);
    // QTemporaryDir deletes its folder when the test object goes, so the rows can leave their
    // files behind.
    QTemporaryDir m_dir;
};

void TestTreeCopy::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them builds paths from an
    // invalid folder.
    QVERIFY(m_dir.isValid());
}

// Builds temp/function/row/name, such as copyTree/whole-tree/from, and clears what stands there.
// It creates nothing, not even the parent folders: each test decides whether the path exists and
// as what.
QString TestTreeCopy::fresh(const QString &name)
{
    // Null in a test without rows, which turns into an empty string; the path then gets "-" in its
    // place, as in removeFailure/-/stubborn.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    const QString path = m_dir.filePath(QStringLiteral("%1/%2/%3").arg(test, tag.isEmpty() ? QStringLiteral("-") : tag, name));
    QDir(path).removeRecursively();
    return path;
}

void TestTreeCopy::copyTree_data()
{
    QTest::addColumn<Tree>("source");
    QTest::addColumn<Tree>("existing");
    QTest::addColumn<Tree>("expected");

    // A key ending in a slash is a folder. The expected trees name "sub/" and "sub/deep/" although
    // the source does not, because reading a tree back reports folders too. The explicit length 3
    // keeps the bytes after the leading NUL.
    const Tree source{{"a.txt", "A"}, {"sub/b.txt", "B"}, {"sub/deep/c.bin", QByteArray("\0\1\2", 3)}, {"empty/", ""}};
    QTest::newRow("whole-tree") << source << Tree() << Tree{{"a.txt", "A"}, {"sub/", ""}, {"sub/b.txt", "B"},
                                                             {"sub/deep/", ""}, {"sub/deep/c.bin", QByteArray("\0\1\2", 3)},
                                                             {"empty/", ""}};
    // The copy merges into the destination: a.txt is overwritten, while extra.txt, which the
    // source lacks, stays.
    QTest::newRow("replaces-and-keeps-others")
        << Tree{{"a.txt", "new"}, {"sub/b.txt", "new b"}} << Tree{{"a.txt", "old"}, {"extra.txt", "x"}}
        << Tree{{"a.txt", "new"}, {"extra.txt", "x"}, {"sub/", ""}, {"sub/b.txt", "new b"}};
    // A hidden folder is left out with its content. A visible folder is still made when its only
    // entry is hidden, so "sub/" arrives empty.
    QTest::newRow("hidden-left-out") << Tree{{"a.txt", "A"}, {".hidden", "h"}, {".git/objects/x", "x"}, {"sub/.env", "e"}}
                                     << Tree() << Tree{{"a.txt", "A"}, {"sub/", ""}};
    // An empty source is a success, unlike a missing one, which copyFailures expects to be
    // refused.
    QTest::newRow("empty-source") << Tree{} << Tree() << Tree();
}

void TestTreeCopy::copyTree()
{
    QFETCH(Tree, source);
    QFETCH(Tree, existing);
    QFETCH(Tree, expected);
    const QString from = fresh(QStringLiteral("from"));
    // Two levels that do not exist yet, so a row without existing files also shows that the copy
    // makes missing parent folders.
    const QString to = fresh(QStringLiteral("to/nested"));
    QVERIFY(TreeFixture::write(from, source));
    if (!existing.isEmpty())
        QVERIFY(TreeFixture::write(to, existing));

    const Result<void> copied = Fs::copyTree(from, to, Fs::TreeCopyOptions());
    QVERIFY2(copied.ok(), qPrintable(copied.error()));
    QCOMPARE(TreeFixture::read(to), expected);
    // A copy, not a move: the source entries must still be there, the hidden ones that were left
    // out included.
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        QVERIFY(QFileInfo::exists(from + QLatin1Char('/') + it.key()));
}

void TestTreeCopy::copyFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error"); // %S source, %D destination

    QTest::newRow("source-missing") << "no-source" << "source directory not found: %S";
    QTest::newRow("source-is-file") << "source-file" << "source directory not found: %S";
    QTest::newRow("destination-is-file") << "destination-file" << "unable to create directory: %D";
    // The error names the entry that stood in the way, not the destination's root.
    QTest::newRow("sub-folder-blocked-by-file") << "sub-blocked" << "unable to create directory: %D/sub";
    QTest::newRow("file-blocked-by-folder") << "file-blocked" << "unable to replace file: %D/a.txt";
}

void TestTreeCopy::copyFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    const QString from = fresh(QStringLiteral("from"));
    const QString to = fresh(QStringLiteral("to"));
    // The two source rows need a path that is not a folder. The others share one tree, so that
    // "sub" and "a.txt" have something to collide with at the destination.
    if (setup != QLatin1String("no-source") && setup != QLatin1String("source-file"))
        QVERIFY(TreeFixture::write(from, {{"a.txt", "A"}, {"sub/b.txt", "B"}}));
    if (setup == QLatin1String("source-file"))
        QVERIFY(TestSupport::writeFile(from, "a file"));
    if (setup == QLatin1String("destination-file"))
        QVERIFY(TestSupport::writeFile(to, "a file"));
    if (setup == QLatin1String("sub-blocked"))
        QVERIFY(TreeFixture::write(to, {{"sub", "a file named like the folder"}}));
    // Writing a.txt/inside makes a.txt a folder, in the place where the source has a file of that
    // name.
    if (setup == QLatin1String("file-blocked"))
        QVERIFY(TreeFixture::write(to, {{"a.txt/inside", "a folder named like the file"}}));

    const Result<void> copied = Fs::copyTree(from, to, Fs::TreeCopyOptions());
    QVERIFY(!copied.ok());
    // replace() edits in place, so it works on a copy of the column. "%D/sub" becomes the
    // destination path followed by "/sub".
    QCOMPARE(copied.error(), QString(error).replace(QStringLiteral("%S"), from).replace(QStringLiteral("%D"), to));
}

void TestTreeCopy::removeTree_data()
{
    QTest::addColumn<QString>("kind");
    // A path that does not exist counts as removed, not as an error.
    QTest::newRow("missing") << "missing";
    QTest::newRow("tree-with-hidden") << "tree";
    QTest::newRow("plain-file") << "file";
    QTest::newRow("link-to-folder") << "link";
}

void TestTreeCopy::removeTree()
{
    QFETCH(QString, kind);
    const QString path = fresh(QStringLiteral("victim"));
    // Written in each row, although only the link points to it, so that the last check holds for
    // them all.
    const QString outside = fresh(QStringLiteral("outside"));
    QVERIFY(TreeFixture::write(outside, {{"keep.txt", "keep"}}));
    if (kind == QLatin1String("tree"))
        QVERIFY(TreeFixture::write(path, {{"a.txt", "A"}, {".hidden/x", "x"}, {"empty/", ""}}));
    if (kind == QLatin1String("file"))
        QVERIFY(TestSupport::writeFile(path, "file"));
    if (kind == QLatin1String("link")) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(QFile::link(outside, path));
    }

    const Result<void> removed = Fs::removeDirectoryIfExists(path);
    QVERIFY2(removed.ok(), qPrintable(removed.error()));
    // exists() follows links and would be false for a dangling one; isSymLink() also catches a
    // link that was left in place.
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    // A link is removed as a link; what it points at stays.
    QCOMPARE(TreeFixture::read(outside), Tree({{"keep.txt", "keep"}}));
}

void TestTreeCopy::removeFailure()
{
    const QString path = fresh(QStringLiteral("stubborn"));
    QVERIFY(TreeFixture::write(path, {{"locked/file.txt", "x"}}));
    ReadOnlyGuard guard(path + QStringLiteral("/locked"));
    // Deleting file.txt needs write permission on its folder, but the superuser is not bound by
    // permission bits. The removal would then succeed, so the test is skipped.
    if (guard.isWritable())
        QSKIP("cannot make a folder read-only here");
    const Result<void> removed = Fs::removeDirectoryIfExists(path);
    QVERIFY(!removed.ok());
    // The error names the folder the caller passed, not the locked one inside it.
    QCOMPARE(removed.error(), QStringLiteral("unable to remove directory: %1").arg(path));
}

void TestTreeCopy::firstFile_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nested") << Tree{{"a/b/Demo.yslib", "{}"}, {"a/readme.txt", "r"}} << ".yslib" << "a/b/Demo.yslib";
    QTest::newRow("none") << Tree{{"a/readme.txt", "r"}} << ".yslib" << "";
    // Only files count: the folder's name ends in the suffix, but the one file in it does not.
    QTest::newRow("folder-with-suffix-ignored") << Tree{{"x.yslib/inner.txt", "i"}} << ".yslib" << "";
    QTest::newRow("whole-name-suffix") << Tree{{"p/main.ys", "s"}} << "main.ys" << "p/main.ys";
    QTest::newRow("empty-root") << Tree() << ".yslib" << "";
}

void TestTreeCopy::firstFile()
{
    QFETCH(Tree, tree);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    const QString root = fresh(QStringLiteral("root"));
    QVERIFY(TreeFixture::write(root, tree));
    // The column is relative to the root and empty for "not found". The root is put in front only
    // when there is a match, so a miss compares with an empty string instead of "root/".
    QCOMPARE(Fs::findFirstFile(root, suffix), expected.isEmpty() ? QString() : root + QLatin1Char('/') + expected);
}


void TestTreeCopy::entryKindAskedOfAHandle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("followLinks");
    // The enum is carried as an int, so the table needs no metatype for it.
    QTest::addColumn<int>("expected");

    const int regular = int(Fs::EntryKind::Regular);
    const int other = int(Fs::EntryKind::Other);
    const int absent = int(Fs::EntryKind::Absent);
    QTest::newRow("regular-file") << "file" << true << regular;
    QTest::newRow("missing") << "missing" << true << absent;
    // On POSIX systems this lookup fails with "not a directory" instead of "no such entry"; both
    // have to read as Absent.
    QTest::newRow("missing-below-a-file") << "below-file" << true << absent;
    QTest::newRow("folder-named-like-a-file") << "folder" << true << other;
    QTest::newRow("named-pipe") << "fifo" << true << other;
    QTest::newRow("device") << "device" << true << other;
    QTest::newRow("link-to-file-followed") << "link" << true << regular;
    QTest::newRow("link-to-file-not-followed") << "link" << false << other;
    // The link itself exists even though its target does not, so the answer is Other and not
    // Absent, whether links are followed or not.
    QTest::newRow("dangling-link") << "dangling" << true << other;
    QTest::newRow("dangling-link-not-followed") << "dangling" << false << other;
}

void TestTreeCopy::entryKindAskedOfAHandle()
{
    QFETCH(QString, kind);
    QFETCH(bool, followLinks);
    QFETCH(int, expected);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QString path = m_dir.filePath(tag + QStringLiteral(".txt"));
    const QString file = m_dir.filePath(tag + QStringLiteral("-target.txt"));
    QVERIFY(TestSupport::writeFile(file, "text"));
    // "missing" matches no branch and leaves the path unmade. "file" asks about the target file
    // itself.
    if (kind == QLatin1String("file"))
        path = file;
    else if (kind == QLatin1String("below-file"))
        path = file + QStringLiteral("/inner.txt");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
#ifdef Q_OS_UNIX
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/null");
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(file, path));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("nowhere")), path));
#else
    if (kind != QLatin1String("file") && kind != QLatin1String("missing") && kind != QLatin1String("below-file")
        && kind != QLatin1String("folder"))
        QSKIP("POSIX special files and links");
#endif
    QCOMPARE(int(Fs::entryKindAt(path, followLinks)), expected);
}

// The listing saw a file; a pipe put in its place before the copy reaches it must neither block the
// copy nor be read: it is left out with the log line of any special file.
void TestTreeCopy::entrySwappedForAPipeIsLeftOut()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX named pipes");
#else
    const QString source = m_dir.filePath(QStringLiteral("swap/source"));
    const QString destination = m_dir.filePath(QStringLiteral("swap/destination"));
    const QString swapped = source + QStringLiteral("/a.txt");
    QVERIFY(TestSupport::writeFile(swapped, "listed as a file"));
    QStringList lines;
    Fs::TreeCopyOptions options;
    // Limits the swap to the first call of onEntry. The check of this flag after the copy proves
    // that the swap took place, so the test cannot pass on an undisturbed copy.
    bool done = false;
    options.onEntry = [&]() {
        if (done)
            return;
        done = true;
        // A failed check in here leaves only the lambda; the copy goes on, but the failure is
        // still recorded.
        QVERIFY(QFile::remove(swapped));
        QCOMPARE(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);
    };
    options.log = [&lines](const QString &line) { lines << line; };

    const Result<void> copied = Fs::copyTree(source, destination, options);
    QVERIFY2(copied.ok(), qPrintable(copied.error()));
    QVERIFY(done);
    // Exactly one line, and the copy as a whole still succeeds: a skipped entry is logged, not
    // returned as an error.
    QCOMPARE(lines, QStringList{QStringLiteral("copy skipped %1: not a regular file, folder or link")
                                    .arg(QFileInfo(swapped).absoluteFilePath())});
    QVERIFY(!Fs::existsAt(destination + QStringLiteral("/a.txt")));
#endif
}

void TestTreeCopy::copyRegularFileAsOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError"); // empty: copied

    QTest::newRow("regular-file") << "file" << QString();
    QTest::newRow("folder-named-like-a-file") << "folder" << "not a regular file";
    QTest::newRow("named-pipe") << "fifo" << "not a regular file";
    // The empty text is only a start: the test replaces it with the system's own message for a
    // missing file.
    QTest::newRow("missing") << "missing" << "";
}

// The bytes and the permissions of what was opened, or nothing at the target.
void TestTreeCopy::copyRegularFileAsOpened()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    const QString folder = fresh(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/source.bin");
    const QString target = folder + QStringLiteral("/target.bin");
    // Seven bytes that start with NUL and end with 0xFF, so a copy that treats them as text or as
    // a C string would not match.
    const QByteArray bytes("\0bytes\xff", 7);
    if (kind == QLatin1String("file")) {
        QVERIFY(TestSupport::writeFile(source, bytes));
        // The execute bit is one a newly created file does not normally get, so equal permissions
        // at the end show that they were carried over.
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(source));
    } else if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
#else
        QSKIP("POSIX named pipes");
#endif
    } else if (kind == QLatin1String("missing")) {
        // Opening the missing file here yields the message in the wording and language of this
        // system, so no fixed text is needed. ReadOnly does not create the file.
        QFile missing(source);
        missing.open(QIODevice::ReadOnly);
        expectedError = missing.errorString();
    }

    const Result<void> copied = Fs::copyRegularFile(source, target);
    QCOMPARE(copied.error(), expectedError);
    QCOMPARE(copied.ok(), expectedError.isEmpty());
    if (copied) {
        QCOMPARE(TestSupport::readFile(target), bytes);
        QCOMPARE(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    }
    // Nothing half made is left beside it.
    const QStringList expected = copied ? QStringList{"source.bin", "target.bin"}
                                        : (kind == QLatin1String("missing") ? QStringList() : QStringList{"source.bin"});
    // QDir::System is needed to list the pipe, which counts as a special file; sorting by name
    // puts source.bin before target.bin.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expected);
}

QTEST_GUILESS_MAIN(TestTreeCopy)
#include "tst_treecopy.moc"
