/*
 * Writes bytes to a script file in a temporary folder, reads the file with the Fs reader and with
 * readScriptSource, and compares the two outcomes. The Fs reader is the reference, so the content
 * rows carry input alone and no expected text. One table varies the contents of a file, the other
 * varies the path. Qt Test fills a table from the _data slot and then runs the slot of the same
 * name once per row.
 */
#include "testsupport.h"

#include "fs/textfiles.h"
#include "script/scriptsource.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace ast;

// The script reader that decodes as it reads gives what the shared reader gives, for every file:
// the same text, the same null for a refusal and the same error, whatever falls on the boundary of
// its 1 MiB chunks.
class TestScriptSource : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheSharedReader_data();
    void sameAsTheSharedReader();
    void specialPaths_data();
    void specialPaths();

private:
    QTemporaryDir m_folder;
};

void TestScriptSource::sameAsTheSharedReader_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Has to equal the chunk size of the reader under test. With another value the boundary rows
    // would still pass, but nothing in them would straddle a boundary.
    const int chunk = 1024 * 1024;
    const QByteArray chinese = QByteArray("\xE9\x9D\xA2"); // 面
    const QByteArray emoji = QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("x = 1\r\nif (a) { b++ }\n");
    // The explicit length keeps the zero bytes; without it the constructor would stop at the first
    // one and the row would hold just "a".
    QTest::newRow("nul-bytes") << QByteArray("a\0b\0\n", 5);
    QTest::newRow("chinese") << QByteArray("print(\"" + chinese.repeated(50) + "\")\n");
    // Offset 1 leaves one byte of the character in the first chunk and the rest in the second,
    // offset 2 leaves two. Offset 0 starts the character in the second chunk; at offset 3 the
    // three-byte character just fits in the first, while the four-byte one is still split 3 + 1.
    for (int offset = 0; offset < 4; ++offset) {
        QTest::addRow("chinese-across-the-chunk-end-%d", offset)
            << QByteArray(chunk - offset, 'a') + chinese.repeated(3) + "\n";
        QTest::addRow("emoji-across-the-chunk-end-%d", offset) << QByteArray(chunk - offset, 'a') + emoji + "\n";
    }
    QTest::newRow("byte-order-mark") << QByteArray("\xEF\xBB\xBFx = 1\n");
    QTest::newRow("byte-order-mark-inside") << QByteArray("x = 1\xEF\xBB\xBF\n");
    QTest::newRow("gbk") << QByteArray("print(\"\xC3\xE6\xBB\xFD\")\n"); // 面积
    // The whole first chunk is valid UTF-8, and the bytes that are not come five bytes into the
    // second, when text has already been decoded as UTF-8.
    QTest::newRow("gbk-after-a-chunk") << QByteArray(chunk + 5, 'a') + "\xC3\xE6\xBB\xFD\n";
    QTest::newRow("replacement-character") << QByteArray("a = \"\xEF\xBF\xBD\"\n");
    QTest::newRow("non-character") << QByteArray("a = \"\xEF\xBF\xBE\"\n");
    QTest::newRow("surrogate-encoded") << QByteArray("a = \"\xED\xA0\x80\"\n");
    QTest::newRow("overlong") << QByteArray("a = \"\xC0\xAF\"\n");
    QTest::newRow("past-the-last-plane") << QByteArray("a = \"\xF4\x90\x80\x80\"\n");
    QTest::newRow("cut-off-at-the-end") << QByteArray("a = 1\n\xE9\x9D");
    // The lead byte is the last byte of the first chunk, and the next chunk opens with a plain
    // letter, so the sequence proves broken only after the boundary.
    QTest::newRow("cut-off-at-the-chunk-end") << QByteArray(chunk - 1, 'a') + "\xE9" + "b\n";
    QTest::newRow("invalid-neither-utf8-nor-gbk") << QByteArray("a\xFF\xFF\n");
}

void TestScriptSource::sameAsTheSharedReader()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_folder.filePath(QStringLiteral("script.ys"));
    QVERIFY(TestSupport::writeFile(path, bytes));
    const Result<QString> shared = Fs::readRegularTextFile(path);
    const QString expected = shared.valueOr(QString());
    const QString expectedError = shared.error();
    QString error;
    const QString actual = readScriptSource(path, &error);
    // QString treats null and empty as equal, so the comparison of texts alone could not tell a
    // refused file from an empty one.
    QCOMPARE(actual.isNull(), expected.isNull());
    QCOMPARE(actual, expected);
    QCOMPARE(error, expectedError);
}

// Paths that are not a plain file are refused in the shared reader's words; an empty name is
// refused as readTextFile refuses it.
void TestScriptSource::specialPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readable");

    QTest::newRow("missing") << m_folder.filePath(QStringLiteral("none.ys")) << false;
    QTest::newRow("folder") << m_folder.path() << false;
    QTest::newRow("empty-name") << QString() << false;
    const QString large = m_folder.filePath(QStringLiteral("large.ys"));
    QFile file(large);
    if (file.open(QIODevice::WriteOnly))
        file.resize(Fs::kMaxTextFileBytes + 1);
    QTest::newRow("past-the-size-limit") << large << false;
#ifdef Q_OS_UNIX
    const QString fifo = m_folder.filePath(QStringLiteral("pipe.ys"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    QTest::newRow("fifo") << fifo << false;
#endif
}

void TestScriptSource::specialPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, readable);
    const Result<QString> shared = path.isEmpty() ? Fs::readTextFile(path) : Fs::readRegularTextFile(path);
    const QString expected = shared.valueOr(QString());
    const QString expectedError = shared.error();
    QString error;
    const QString actual = readScriptSource(path, &error);
    QCOMPARE(actual.isNull(), !readable);
    // Both readers are held to the table and not just to each other, so a path that both wrongly
    // accepted would still fail.
    QCOMPARE(expected.isNull(), !readable);
    QCOMPARE(error, expectedError);
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestScriptSource)
#include "tst_scriptsource.moc"
