/*
 * Tests how text files are read, decoded, checked as UTF-8, replaced and synced, mostly with real
 * files in one temporary folder shared by the tests. Failures are expected to come back in a
 * Result with a message, and several tests compare that message exactly. Two tests go further to
 * show that a failed write leaves a whole file behind: one kills a separate writer process at
 * different moments, the other fills up a disk before writing.
 */
#include "fs/atomicwrite.h"
#include "fs/textfiles.h"
#include "fulldisk.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestTextFiles : public QObject
{
    Q_OBJECT

private slots:
    void readDecodesBytes_data();
    void readDecodesBytes();
    void readMissingFileReportsError();
    void validUtf8_data();
    void validUtf8();
    void readRefusesWhatIsTooLarge_data();
    void readRefusesWhatIsTooLarge();
    void readRegularRefusesWhatIsNoFile_data();
    void readRegularRefusesWhatIsNoFile();
    void writeStoresUtf8AndCreatesFolders_data();
    void writeStoresUtf8AndCreatesFolders();
    void writeFailsWhenFolderCannotBeMade();
    void writeKilledMidwayKeepsAWholeFile();
    void writeOnFullDiskKeepsTheTarget_data();
    void writeOnFullDiskKeepsTheTarget();
    void syncReachesTheFile_data();
    void syncReachesTheFile();

private:
    // Lives as long as the test object, so files left by one row or test are still there for the
    // next. New tests need file names of their own, or must overwrite what they find.
    QTemporaryDir m_dir;
};

void TestTextFiles::readDecodesBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString chinese = QStringLiteral("中文项目");
    // These bytes are valid UTF-8, which has to win over GBK.
    QTest::newRow("utf8-plain") << chinese.toUtf8() << chinese;
    QTest::newRow("utf8-bom-dropped") << QByteArray("\xEF\xBB\xBF") + chinese.toUtf8() << chinese;
    // 中文项目 in GBK.
    QTest::newRow("gbk-chinese") << QByteArray("\xD6\xD0\xCE\xC4\xCF\xEE\xC4\xBF") << chinese;
    // The byte order mark settles the encoding: D6 D0 alone would be read as GBK, but here it
    // gives whatever fromUtf8 makes of invalid bytes. The literal is split because the a would
    // otherwise be taken as another hex digit of \xBF.
    QTest::newRow("bom-then-invalid-utf8-stays-utf8")
        << QByteArray("\xEF\xBB\xBF" "a\xD6\xD0") << QString::fromUtf8("a\xD6\xD0");
    QTest::newRow("crlf-kept") << QByteArray("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("empty-file") << QByteArray() << QString();
    // The length is passed because a plain C string would end at the NUL and lose the b.
    QTest::newRow("nul-byte-keeps-the-rest") << QByteArray("a\0b", 3) << QString::fromUtf8("a\0b", 3);
}

void TestTextFiles::readDecodesBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("read.txt"));
    QVERIFY(TestSupport::writeFile(path, bytes));

    const Result<QString> text = Fs::readTextFile(path);
    // Must come before the dereference below: QVERIFY leaves the test when there is no value.
    QVERIFY(text.ok());
    QCOMPARE(*text, expected);
    QCOMPARE(text.error(), QString());
}

void TestTextFiles::readMissingFileReportsError()
{
    const Result<QString> text = Fs::readTextFile(m_dir.filePath(QStringLiteral("absent.txt")));
    QVERIFY(!text.ok());
    QVERIFY(!text.error().isEmpty());
    QCOMPARE(text.valueOr(QString()), QString());
}

void TestTextFiles::validUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("chinese") << QStringLiteral("中文项目").toUtf8() << true;
    QTest::newRow("bom-then-text") << QByteArray("\xEF\xBB\xBF" "abc") << true;
    // Only the first mark can be a signature; the second is an ordinary encoded U+FEFF, which is
    // valid too.
    QTest::newRow("two-boms") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "abc") << true;
    // This is a properly encoded U+FFFD, so a check that decodes and then searches for replacement
    // characters would wrongly refuse it.
    QTest::newRow("replacement-character-itself") << QByteArray("a\xEF\xBF\xBD") << true;
    QTest::newRow("nul-inside") << QByteArray("a\0\xE4\xB8\xAD", 5) << true;
    QTest::newRow("gbk-bytes") << QByteArray("\xD6\xD0\xCE\xC4") << false;
    // E4 opens a three-byte sequence, but the data ends after two of them.
    QTest::newRow("cut-off-at-end") << QByteArray("abc\xE4\xB8") << false;
    QTest::newRow("bom-then-invalid") << QByteArray("\xEF\xBB\xBF" "a\xFF") << false;
    // Two bytes for U+0000, which fits in one; UTF-8 allows only the shortest form.
    QTest::newRow("overlong-nul") << QByteArray("\xC0\x80") << false;
    // Would decode to U+D800, half of a UTF-16 pair and not a character of its own.
    QTest::newRow("encoded-surrogate") << QByteArray("\xED\xA0\x80") << false;
    // Would decode to U+110000, one past the last code point, U+10FFFF.
    QTest::newRow("above-unicode") << QByteArray("\xF4\x90\x80\x80") << false;
    // The scan has to go on past the NUL to find the bad byte.
    QTest::newRow("invalid-after-nul") << QByteArray("a\0\xFF", 3) << false;
}

void TestTextFiles::validUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(Fs::isValidUtf8(bytes), valid);
}

void TestTextFiles::readRefusesWhatIsTooLarge_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("sparseSize");
    QTest::addColumn<bool>("refused");

    QTest::newRow("at-the-limit-reads") << QStringLiteral("limit.txt") << Fs::kMaxTextFileBytes << false;
    QTest::newRow("one-byte-over-is-refused") << QStringLiteral("over.txt") << Fs::kMaxTextFileBytes + 1 << true;
    // If the message were built by putting in the path first and the limit second, the %1 in this
    // name would be replaced too.
    QTest::newRow("over-with-placeholder-in-name") << QStringLiteral("over%1.txt") << Fs::kMaxTextFileBytes + 1 << true;
    // A size of -1 means the path is used as it stands, neither created nor removed. This device
    // never runs out of bytes, so a check of the reported size alone cannot stop the read.
    QTest::newRow("device-without-end-is-refused") << QStringLiteral("/dev/zero") << qint64(-1) << true;
}

void TestTextFiles::readRefusesWhatIsTooLarge()
{
    QFETCH(QString, path);
    QFETCH(qint64, sparseSize);
    QFETCH(bool, refused);
    if (sparseSize >= 0) {
        path = m_dir.filePath(path);
        // The file is closed at the end of this block, before it is read. Growing it with resize
        // needs no buffer of that size, and the new bytes read as zeros.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(sparseSize));
    }

    const Result<QString> text = Fs::readTextFile(path);
    if (refused) {
        QVERIFY(!text.ok());
        // The path is joined with + and stays outside arg, so a %1 in it survives.
        QCOMPARE(text.error(), QStringLiteral("file too large: ") + path
                                   + QStringLiteral(" (more than %1 bytes)").arg(Fs::kMaxTextFileBytes));
    } else {
        QVERIFY(text.ok());
        // Each zero byte is valid UTF-8 and decodes to one character, so characters and bytes
        // match in number.
        QCOMPARE(text->size(), sparseSize);
    }
    if (sparseSize >= 0)
        QFile::remove(path);
}

// Only a regular file is read, and a pipe with no writer must not block the open.
void TestTextFiles::readRegularRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError"); // empty: read like readTextFile

    QTest::newRow("regular-file") << "file" << QString();
    QTest::newRow("named-pipe") << "fifo" << "not a regular file";
    QTest::newRow("folder") << "folder" << "not a regular file";
    QTest::newRow("device") << "device" << "not a regular file";
    // This text is never compared: the test replaces it with the message the running system gives.
    QTest::newRow("missing") << "missing" << "No such file or directory";
}

void TestTextFiles::readRegularRefusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    QString path = m_dir.filePath(QStringLiteral("regular-") + kind);
    const QString text = QStringLiteral("中文 text");
    if (kind == QLatin1String("file"))
        QVERIFY(TestSupport::writeFile(path, text.toUtf8()));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/null");
#ifdef Q_OS_UNIX
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
    if (kind == QLatin1String("fifo") || kind == QLatin1String("device"))
        QSKIP("POSIX special files");
#endif

    if (kind == QLatin1String("missing")) {
        // The system's own words ("No such file or directory" on Linux).
        QFile missing(path);
        // The open is meant to fail, and only its error text is wanted.
        missing.open(QIODevice::ReadOnly);
        expectedError = missing.errorString();
    }
    const Result<QString> read = Fs::readRegularTextFile(path);
    // An empty expected error stands for success, so this one column decides all three checks.
    QCOMPARE(read.ok(), expectedError.isEmpty());
    QCOMPARE(read.error(), expectedError);
    QCOMPARE(read.valueOr(QString()), expectedError.isEmpty() ? text : QString());
}

void TestTextFiles::writeStoresUtf8AndCreatesFolders_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing-folders-created") << QStringLiteral("a/b/c/file.txt") << QStringLiteral("x\ny\n");
    QTest::newRow("chinese-no-bom") << QStringLiteral("zh.txt") << QStringLiteral("项目：演示\n");
    QTest::newRow("empty-text") << QStringLiteral("empty.txt") << QString();
}

void TestTextFiles::writeStoresUtf8AndCreatesFolders()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, text);
    const QString path = m_dir.filePath(relativePath);
    // Something longer first, so a missing truncation would show.
    QVERIFY(TestSupport::writeFile(path, QByteArray(256, 'z')));

    const Result<void> written = Fs::writeTextFile(path, text);
    QVERIFY2(written.ok(), qPrintable(written.error()));
    // The text read back is compared with these stored bytes and not with the original text, since
    // reading leaves line ends as they are.
    const QByteArray stored = TestSupport::withPlatformLineEnds(text.toUtf8());
    QCOMPARE(TestSupport::readFile(path), stored);
    QCOMPARE(Fs::readTextFile(path).valueOr(QString()), QString::fromUtf8(stored));
}

void TestTextFiles::writeFailsWhenFolderCannotBeMade()
{
    // A plain file stands where a folder is needed, so the folder below it cannot be made.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QVERIFY(TestSupport::writeFile(blocker, "file, not folder"));
    const QString path = blocker + QStringLiteral("/sub/file.txt");

    const Result<void> written = Fs::writeTextFile(path, QStringLiteral("x"));
    QVERIFY(!written.ok());
    // The message names the folder that could not be made, not the file that was to be written.
    QCOMPARE(written.error(), QStringLiteral("unable to create directory: %1").arg(blocker + QStringLiteral("/sub")));
    QVERIFY(!Fs::ensureParentDirectory(path).ok());
    QCOMPARE(TestSupport::readFile(blocker), QByteArray("file, not folder"));
}

void TestTextFiles::writeKilledMidwayKeepsAWholeFile()
{
    const QString path = m_dir.filePath(QStringLiteral("killed/marker.txt"));
    // The same two texts the writer alternates. They differ in both letter and length, so a mixed,
    // cut or partly overwritten file matches neither.
    const QByteArray first(512 * 1024, 'a');
    const QByteArray second(768 * 1024, 'b');
    // Kill the writer at spread-out moments; whatever moment it dies in, the file is one whole text.
    for (int attempt = 0; attempt < 12; ++attempt) {
        QProcess writer;
        writer.start(QStringLiteral(VANTREL_TEXT_WRITER), {path});
        QVERIFY(writer.waitForStarted());
        // The waits run from 15 ms in steps of 7 up to 92 ms. The file stays between attempts, so
        // later writers start by replacing an existing one.
        QTest::qWait(15 + attempt * 7);
        writer.kill();
        // The process must be gone before the file is read, or it could still be changing it.
        QVERIFY(writer.waitForFinished());
        if (!QFileInfo::exists(path))
            continue; // killed before the first write finished
        const QByteArray content = TestSupport::readFile(path);
        QVERIFY2(content == first || content == second,
                 qPrintable(QStringLiteral("torn file of %1 bytes").arg(content.size())));
    }
    // Without this the test would pass with nothing checked if every writer died before its first
    // write was done.
    QVERIFY(QFileInfo::exists(path));
}

void TestTextFiles::writeOnFullDiskKeepsTheTarget_data()
{
    QTest::addColumn<qint64>("spare");
    QTest::addColumn<int>("textBytes");

    // Nothing left, and room for the first page of the text but not the rest.
    QTest::newRow("no-space-left") << qint64(0) << 100;
    // 65536 bytes cannot fit in 4096, so the write can fail after part of the text has gone out.
    QTest::newRow("space-for-part-of-it") << qint64(4096) << 64 * 1024;
}

void TestTextFiles::writeOnFullDiskKeepsTheTarget()
{
    QFETCH(qint64, spare);
    QFETCH(int, textBytes);
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString path = disk.path() + QStringLiteral("/project.yslib");
    // The old content is stored before the disk is filled, while there is still room for it.
    QVERIFY(TestSupport::writeFile(path, "{\"old\": true}"));
    QVERIFY(disk.fill(spare));

    const Result<void> written = Fs::writeTextFile(path, QString(textBytes, QLatin1Char('n')));
    // Comes ahead of the checks because a failing one leaves the function at once; the outcome is
    // already held in written.
    disk.release();
    QVERIFY(!written.ok());
    QVERIFY(!written.error().isEmpty());
    QCOMPARE(TestSupport::readFile(path), QByteArray("{\"old\": true}"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"project.yslib"});
}

void TestTextFiles::syncReachesTheFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expectedError"); // empty: synced

#ifdef Q_OS_WIN
    const QString noHandle = qt_error_string(ERROR_INVALID_HANDLE);
#else
    const QString noHandle = qt_error_string(EBADF);
#endif
    QTest::newRow("written-file") << int(QIODevice::WriteOnly) << QString();
    // A file that is not open has no valid handle, and syncing it must report that rather than
    // count as done.
    QTest::newRow("closed-file-is-no-success") << int(QIODevice::NotOpen) << noHandle;
#ifdef Q_OS_WIN
    // Windows flushes only a handle opened for writing: the refusal shows that the flush reaches the
    // file's own handle, and that the system's reason comes back whole.
    QTest::newRow("read-only-handle-refused") << int(QIODevice::ReadOnly) << qt_error_string(ERROR_ACCESS_DENIED);
#endif
}

void TestTextFiles::syncReachesTheFile()
{
    QFETCH(int, mode);
    QFETCH(QString, expectedError);
    const QString path = m_dir.filePath(QStringLiteral("synced.txt"));
    QVERIFY(TestSupport::writeFile(path, "kept"));

    QFile file(path);
    // For NotOpen the file object keeps its path but is never opened.
    if (mode != QIODevice::NotOpen) {
        QVERIFY(file.open(QIODevice::OpenMode(mode)));
        if (file.isWritable()) {
            QVERIFY(Fs::writeAllBytes(file, "more", 4).ok());
            // Moves the bytes from QFile's own buffer to the system; a sync covers only what the
            // system already has.
            QVERIFY(file.flush());
        }
    }
    const Result<void> synced = Fs::syncFileToDisk(file);
    QCOMPARE(synced.ok(), expectedError.isEmpty());
    QCOMPARE(synced.error(), expectedError);
}

// Creates a QCoreApplication without any GUI, which gives QProcess and qWait their event handling.
QTEST_GUILESS_MAIN(TestTextFiles)
#include "tst_textfiles.moc"
