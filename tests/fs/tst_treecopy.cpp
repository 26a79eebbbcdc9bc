#include "fs/regularfile.h"
#include "fs/treecopy.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

class TestTreeCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entryKindAskedOfAHandle_data();
    void entryKindAskedOfAHandle();
    void entrySwappedForAPipeIsLeftOut();

private:
    QTemporaryDir m_dir;
};

void TestTreeCopy::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestTreeCopy::entryKindAskedOfAHandle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("followLinks");
    QTest::addColumn<int>("expected");

    const int regular = int(Fs::EntryKind::Regular);
    const int other = int(Fs::EntryKind::Other);
    const int absent = int(Fs::EntryKind::Absent);
    QTest::newRow("regular-file") << "file" << true << regular;
    QTest::newRow("missing") << "missing" << true << absent;
    QTest::newRow("missing-below-a-file") << "below-file" << true << absent;
    QTest::newRow("folder-named-like-a-file") << "folder" << true << other;
    QTest::newRow("named-pipe") << "fifo" << true << other;
    QTest::newRow("device") << "device" << true << other;
    QTest::newRow("link-to-file-followed") << "link" << true << regular;
    QTest::newRow("link-to-file-not-followed") << "link" << false << other;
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
    bool done = false;
    options.onEntry = [&]() {
        if (done)
            return;
        done = true;
        QVERIFY(QFile::remove(swapped));
        QCOMPARE(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);
    };
    options.log = [&lines](const QString &line) { lines << line; };

    const Result<void> copied = Fs::copyTree(source, destination, options);
    QVERIFY2(copied.ok(), qPrintable(copied.error()));
    QVERIFY(done);
    QCOMPARE(lines, QStringList{QStringLiteral("copy skipped %1: not a regular file, folder or link")
                                    .arg(QFileInfo(swapped).absoluteFilePath())});
    QVERIFY(!Fs::existsAt(destination + QStringLiteral("/a.txt")));
#endif
}

QTEST_GUILESS_MAIN(TestTreeCopy)
#include "tst_treecopy.moc"
