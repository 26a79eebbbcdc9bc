/*
 * Tests downloads end to end against a local HTTPS server whose answers each test scripts: stalls,
 * cut connections, resumed ranges, wrong hashes, size and speed bounds, and a full disk. A test
 * usually sets an answer for a path of its own, downloads into a folder of its own, then compares
 * the result with the file, what is left beside it and what the server saw. The server and the
 * current download options are shared by all the tests, so the server's counters are compared with
 * a value taken beforehand. The idle limit is lowered before the first test and put back after the
 * last.
 */
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/settingsdatabase.h"
#include "update/net/downloadprogressscope.h"
#include "update/net/httpget.h"

#include "fulldisk.h"
#include "httpstestserver.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// A download as these tests compare it: whether it succeeded, and its error text when not (else
// `error` is left as it was).
bool fetchInto(const QUrl &url, const QString &file, QString *error, const CancelToken &cancel,
               const QString &expectedSha256 = QString())
{
    const Result<void> fetched = downloadToFile(url, file, cancel, expectedSha256);
    if (!fetched)
        *error = fetched.error();
    return fetched.ok();
}

// Short enough for a stall to be tested quickly, yet well above the pauses of 150 and 250 ms in
// the slow answers below, which must not count as idle.
constexpr int kIdleLimitMs = 1000;
constexpr int kBodyBytes = 256 * 1024;

// The same seed gives the same bytes, so a failure can be repeated. The buffer is filled in 4-byte
// words, so `size` must be a multiple of 4 or the last bytes stay uninitialized: 262144 bytes are
// 65536 words.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// With `closeAfter` at -1 the body is sent whole; a count makes the server drop the connection
// after that many bytes. An empty `etag` adds no ETag header, which leaves the client without that
// validator.
TestResponse package(const QByteArray &body, const QByteArray &etag, bool ranges, qint64 closeAfter = -1)
{
    TestResponse response;
    response.body = body;
    response.ranges = ranges;
    response.closeAfter = closeAfter;
    if (!etag.isEmpty())
        response.headers << qMakePair(QByteArray("ETag"), etag);
    return response;
}

} // namespace

// Lets a whole response be a column of the test tables and be fetched with QFETCH.
Q_DECLARE_METATYPE(TestResponse)

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void idleLimit_data();
    void idleLimit();
    void resume_data();
    void resume();
    void framings_data();
    void framings();
    void partialOfAnotherPackage();
    void noHashKeepsNothing();
    void partialNotAFile_data();
    void partialNotAFile();
    void untrustedCertificate();
    void bounds_data();
    void bounds();
    void hashMismatchFails_data();
    void hashMismatchFails();
    void failedWriteLeavesNothing();
    void settings_data();
    void settings();

private:
    // Names the plain files left in the download's folder, and gives an empty list when the folder
    // does not exist. Without QDir::System in the filter a FIFO is not listed, which
    // partialNotAFile() relies on.
    QStringList leftovers(const QString &file) const
    {
        return QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden);
    }

    // Each name gets its own folder, so that leftovers() sees the files of one download only.
    QString target(const QString &name) const { return m_dir.filePath(name + QStringLiteral("/package.zip")); }

    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    // Two bodies of equal length but different content: a mix-up between them cannot show in the
    // size, only in the bytes or the hash.
    QByteArray m_first = randomBytes(kBodyBytes, 1);
    QByteArray m_second = randomBytes(kBodyBytes, 2);
};

void TestDownload::initTestCase()
{
    // Has to come before anything asks for a standard path, so that settings and logs stay out of
    // the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    m_server.trustCa();
    // No PowerShell stand-in here: the fallback fails at once and every answer is the server's own.
    qputenv("PATH", "/usr/bin:/bin");
    // Becomes the process-wide default, which fetchInto() depends on because it passes no options
    // of its own.
    DownloadOptions options;
    options.idleTimeoutMs = kIdleLimitMs;
    DownloadOptions::setCurrent(options);
}

void TestDownload::cleanupTestCase()
{
    DownloadOptions::setCurrent(DownloadOptions());
}

void TestDownload::idleLimit_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");

    TestResponse stall;
    stall.body = m_first;
    // The server sends 131072 of the 262144 bytes and then falls silent with the connection open,
    // so only the client's idle limit can end the transfer.
    stall.stallAfter = kBodyBytes / 2;
    m_server.setResponse(QStringLiteral("/stall"), stall);
    // 16 chunks, one every 150 ms: 2.4 s in all, more than twice the idle limit, never idle.
    TestResponse slow;
    slow.body = m_first;
    slow.chunkDelayMs = 150;
    m_server.setResponse(QStringLiteral("/slow"), slow);

    QTest::newRow("stalls-after-half") << "/stall" << false;
    QTest::newRow("slow-never-stalls") << "/slow" << true;
}

// Shows that the limit is on silence and not on the total time: the row that pauses for good
// fails, while the row that keeps sending runs longer than the limit and succeeds.
void TestDownload::idleLimit()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);

    const QUrl url = m_server.httpsUrl(path);
    const QString file = target(QLatin1String(QTest::currentDataTag()));
    QElapsedTimer clock;
    clock.start();
    QString error;
    QCOMPARE(fetchInto(url, file, &error, CancelToken(), sha256(m_first)), ok);
    const qint64 elapsed = clock.elapsed();
    if (ok) {
        QVERIFY(TestSupport::readFile(file) == m_first);
        QVERIFY2(elapsed > kIdleLimitMs, "the transfer must outlast the idle limit to show it is no total");
    } else {
        // The message carries the status because the header had already arrived when the body
        // stalled.
        QCOMPARE(error, QStringLiteral("network request timed out (HTTP 200) URL: %1").arg(url.toString()));
        QVERIFY2(elapsed >= kIdleLimitMs, qPrintable(QStringLiteral("failed after %1 ms").arg(elapsed)));
        // The half that arrived waits for the next try.
        QCOMPARE(QFileInfo(file + QStringLiteral(".partial")).size(), qint64(kBodyBytes / 2));
        QVERIFY(!QFileInfo::exists(file));
    }
}

// Each row gives the answer to the second try, after a first one that was cut at 131072 bytes. The
// requested ranges and the bytes sent together tell a true continuation from a restart. In the
// last row both happen: the second half (131072) and then the whole body (262144) make 393216
// bytes.
void TestDownload::resume_data()
{
    QTest::addColumn<QByteArray>("firstEtag");
    QTest::addColumn<TestResponse>("second");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<QByteArray>>("ranges"); // of the second try's requests
    QTest::addColumn<qint64>("secondTryBytes");

    // Reads "bytes=131072-": everything from the first byte that is still missing. An empty entry
    // in the expected lists stands for a request without a range.
    const QByteArray half = "bytes=" + QByteArray::number(kBodyBytes / 2) + '-';
    QTest::newRow("206-continues") << QByteArray("\"a\"") << package(m_first, "\"a\"", true) << m_first
                                   << QList<QByteArray>{half} << qint64(kBodyBytes / 2);
    // The server ignores the range and answers with the whole body. Appending that to the half
    // already there would spoil the file, so the client has to start it over.
    QTest::newRow("range-ignored-200-restarts") << QByteArray("\"a\"") << package(m_first, "\"a\"", false) << m_first
                                                << QList<QByteArray>{half} << qint64(kBodyBytes);
    // The content changed between the tries. One request is expected, which still asks for the
    // half but brings all 262144 bytes, so the new body replaces the old half without a second
    // round trip.
    QTest::newRow("etag-changed-restarts") << QByteArray("\"a\"") << package(m_second, "\"b\"", true) << m_second
                                           << QList<QByteArray>{half} << qint64(kBodyBytes);
    // With no ETag the server cannot say whether the content is still the same; the half is
    // continued all the same, and the hash decides at the end.
    QTest::newRow("no-validators-continues") << QByteArray() << package(m_first, QByteArray(), true) << m_first
                                             << QList<QByteArray>{half} << qint64(kBodyBytes / 2);
    // Same validator, other bytes: the continued file fails the hash and is fetched once more.
    QTest::newRow("hash-fails-after-resume") << QByteArray("\"a\"") << package(m_second, "\"a\"", true) << m_second
                                             << QList<QByteArray>{half, QByteArray()}
                                             << qint64(kBodyBytes / 2 + kBodyBytes);
}

void TestDownload::resume()
{
    QFETCH(QByteArray, firstEtag);
    QFETCH(TestResponse, second);
    QFETCH(QByteArray, expected);
    QFETCH(QList<QByteArray>, ranges);
    QFETCH(qint64, secondTryBytes);

    const QString path = QStringLiteral("/resume/%1").arg(QLatin1String(QTest::currentDataTag()));
    const QUrl url = m_server.httpsUrl(path);
    const QString file = target(QLatin1String(QTest::currentDataTag()));

    // The first try is cut at half by the server closing the connection.
    m_server.setResponse(path, package(m_first, firstEtag, true, kBodyBytes / 2));
    QString error;
    // The hash asked for is that of the final body, even in rows where this first answer comes
    // from other bytes. The partial file is kept under that hash, and the second try would discard
    // it if it asked for another one.
    QVERIFY(!fetchInto(url, file, &error, CancelToken(), sha256(expected)));
    QVERIFY2(error.contains(url.toString()), qPrintable(error));
    QCOMPARE(QFileInfo(file + QStringLiteral(".partial")).size(), qint64(kBodyBytes / 2));
    const QString meta = QString::fromUtf8(TestSupport::readFile(file + QStringLiteral(".partial.json")));
    // The description beside the partial file ties it to a hash and a URL, and the second try uses
    // the same two.
    QVERIFY2(meta.contains(sha256(expected)) && meta.contains(url.toString()), qPrintable(meta));

    m_server.setResponse(path, second);
    // The server counts over the whole run, so the second try is measured as the difference from
    // here.
    const int requestsBefore = m_server.requestedRanges().size();
    const qint64 bytesBefore = m_server.bodyBytesSent();
    QList<int> percents;
    QString lastDetail;
    {
        // The callback is in force only while `progress` lives. It writes to the two locals by
        // reference, and a failing QCOMPARE inside it leaves only the callback, not the test.
        const DownloadProgressScope progress([&](const UpdateTaskProgress &step) {
            QCOMPARE(step.phase, UpdateTaskProgress::Phase::Download);
            percents << step.percent;
            lastDetail = step.text;
        });
        QVERIFY2(fetchInto(url, file, &error, CancelToken(), sha256(expected)), qPrintable(error));
    }
    QVERIFY(TestSupport::readFile(file) == expected);
    // The ranges are compared in order, so an additional or missing request fails as well as a
    // wrong offset.
    QCOMPARE(m_server.requestedRanges().mid(requestsBefore), ranges);
    QCOMPARE(m_server.bodyBytesSent() - bytesBefore, secondTryBytes);
    // After success neither the partial file nor its description may remain, or a later download
    // would find them.
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".partial")));
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".partial.json")));
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    // The body is 0.25 MiB, so both sizes start with "0." and the last digit is left open; the
    // speed varies from run to run.
    QVERIFY2(QRegularExpression(QStringLiteral("^0\\.\\d / 0\\.\\d MiB, \\d+\\.\\d MiB/s$")).match(lastDetail).hasMatch(),
             qPrintable(lastDetail));
}

// Neither framing announces a length: a chunked body ends with its last chunk, the other with the
// closing of the connection. The client has to find the end by itself and cannot know the total
// beforehand.
void TestDownload::framings_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("chunked") << int(TestResponse::Chunked);
    QTest::newRow("until-close") << int(TestResponse::UntilClose);
}

void TestDownload::framings()
{
    QFETCH(int, framing);
    TestResponse response = package(m_first, "\"a\"", false);
    // The framing travels through the table as an int, a type QFETCH knows without a declaration.
    response.framing = TestResponse::Framing(framing);
    const QString path = QStringLiteral("/framing/%1").arg(QLatin1String(QTest::currentDataTag()));
    m_server.setResponse(path, response);
    const QString file = target(QLatin1String(QTest::currentDataTag()));
    QString error;
    QVERIFY2(fetchInto(m_server.httpsUrl(path), file, &error, CancelToken(), sha256(m_first)), qPrintable(error));
    QVERIFY(TestSupport::readFile(file) == m_first);
}

void TestDownload::partialOfAnotherPackage()
{
    // A partial file left for another hash (another release) is not continued.
    const QString path = QStringLiteral("/other");
    const QUrl url = m_server.httpsUrl(path);
    const QString file = target(QStringLiteral("other"));
    // Leaves half of the first package behind. The second try has the same URL and the same ETag,
    // so the expected hash is the one thing that can tell the two packages apart.
    m_server.setResponse(path, package(m_first, "\"a\"", true, kBodyBytes / 2));
    QString error;
    QVERIFY(!fetchInto(url, file, &error, CancelToken(), sha256(m_first)));
    m_server.setResponse(path, package(m_second, "\"a\"", true));
    const int before = m_server.requestedRanges().size();
    QVERIFY2(fetchInto(url, file, &error, CancelToken(), sha256(m_second)), qPrintable(error));
    // One request with an empty range: the old half was dropped before asking, not after a failed
    // attempt to continue it.
    QCOMPARE(m_server.requestedRanges().mid(before), QList<QByteArray>{QByteArray()});
    QVERIFY(TestSupport::readFile(file) == m_second);
}

// The transfer is cut at half as in resume(), but no hash is given. Without one nothing could
// prove that a continued file is right, so the half must not be kept.
void TestDownload::noHashKeepsNothing()
{
    const QString path = QStringLiteral("/nohash");
    const QString file = target(QStringLiteral("nohash"));
    m_server.setResponse(path, package(m_first, "\"a\"", true, kBodyBytes / 2));
    QString error;
    QVERIFY(!fetchInto(m_server.httpsUrl(path), file, &error, CancelToken()));
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The FIFO stands once where the partial file would go and once where the finished file would go;
// both paths must be checked.
void TestDownload::partialNotAFile_data()
{
    QTest::addColumn<QString>("suffix"); // of the path that is a FIFO
    QTest::newRow("partial") << ".partial";
    QTest::newRow("target") << "";
}

void TestDownload::partialNotAFile()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, suffix);
    const QString file = target(QStringLiteral("fifo-%1").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    const QString fifo = file + suffix;
    // Opening a FIFO can block until someone opens its other end, so the download has to look at
    // the kind of file before it opens it.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    m_server.setResponse(QStringLiteral("/fifo"), package(m_first, "\"a\"", true));
    const int before = m_server.requestedPaths().size();
    QString error;
    QVERIFY(!fetchInto(m_server.httpsUrl(QStringLiteral("/fifo")), file, &error, CancelToken(), sha256(m_first)));
    QCOMPARE(error, QStringLiteral("not a regular file: %1").arg(fifo));
    // Refused before anything was fetched.
    QCOMPARE(m_server.requestedPaths().size(), before);
    // The refusal must leave the FIFO where it was. leftovers() does not list it, so the empty
    // list below means that no plain file was added beside it.
    QVERIFY(QFileInfo(fifo).exists());
    QCOMPARE(leftovers(file), QStringList());
#else
    QSKIP("FIFOs are a POSIX thing");
#endif
}

void TestDownload::untrustedCertificate()
{
    // A server whose CA nobody trusts: the download is refused and says why.
    HttpsTestServer stranger;
    QString error;
    // This server is started without trustCa(), unlike the shared one, so its certificate leads to
    // no authority the client accepts.
    QVERIFY2(stranger.start(&error), qPrintable(error));
    stranger.setResponse(QStringLiteral("/package.zip"), package(m_first, "\"a\"", true));
    const QString file = target(QStringLiteral("untrusted"));
    QVERIFY(!fetchInto(stranger.httpsUrl(QStringLiteral("/package.zip")), file, &error, CancelToken(), sha256(m_first)));
    // The end of the TLS library's wording differs between versions and platforms, so only the
    // fixed start and the word "certificate" are required.
    QVERIFY2(error.startsWith(QStringLiteral("SSL handshake failed (host 127.0.0.1: ")) && error.contains(QStringLiteral("certificate")),
             qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral(" URL: %1").arg(stranger.httpsUrl(QStringLiteral("/package.zip")).toString())));
    QVERIFY(!QFileInfo::exists(file));
    // The handshake failed before any HTTP was spoken, so the server never learned which path was
    // wanted.
    QVERIFY(stranger.requestedPaths().isEmpty());
}

void TestDownload::bounds_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("lowSpeedSeconds");
    QTest::addColumn<QString>("error"); // a regular expression; %U the URL
    QTest::addColumn<bool>("keepsPartial");

    TestResponse endless;
    // 2^40 bytes, the 1099511627776 of the first row. The body is generated while it is sent, so
    // it takes no such memory.
    endless.generatedBytes = qint64(1) << 40;
    TestResponse endlessUntilClose = endless;
    endlessUntilClose.framing = TestResponse::UntilClose;
    TestResponse endlessChunked = endless;
    endlessChunked.framing = TestResponse::Chunked;
    // One byte every 250 ms: never idle for the 1 s limit, far below 1 KiB/s.
    TestResponse trickle;
    trickle.body = m_first;
    trickle.chunkBytes = 1;
    trickle.chunkDelayMs = 250;

    // 1048576 bytes. The size rows have a speed window of 60 s, so that the size limit is what
    // stops them; the trickle row has a window of 2 s and a body of 262144 bytes, which stays
    // below the limit.
    const qint64 limit = 1 << 20;
    // The length is announced here, so the refusal names the full size. The next two rows announce
    // none, so the limit can only strike while bytes arrive, and the count at which it stops
    // varies.
    QTest::newRow("announced-past-limit")
        << endless << limit << 60
        << "^download of 1099511627776 bytes is larger than the limit of 1048576 bytes URL: %U$" << false;
    QTest::newRow("until-close-past-limit") << endlessUntilClose << limit << 60
                                            << "^download larger than the limit of 1048576 bytes; stopped at "
                                               "\\d+ bytes URL: %U$"
                                            << false;
    QTest::newRow("chunked-past-limit") << endlessChunked << limit << 60
                                        << "^download larger than the limit of 1048576 bytes; stopped at \\d+ bytes "
                                           "URL: %U$"
                                        << false;
    // 4 bytes/s against the 1024 required. At that pace the body would take about 18 hours, and
    // the idle limit would not end it.
    QTest::newRow("trickle") << trickle << limit << 2
                             << "^transfer slower than 1024 bytes/s over the last 2 s \\(HTTP 200\\) URL: %U$" << true;
}

void TestDownload::bounds()
{
    QFETCH(TestResponse, response);
    QFETCH(qint64, maxBytes);
    QFETCH(int, lowSpeedSeconds);
    QFETCH(QString, error);
    QFETCH(bool, keepsPartial);

    const QString path = QStringLiteral("/bounds/%1").arg(QLatin1String(QTest::currentDataTag()));
    m_server.setResponse(path, response);
    const QUrl url = m_server.httpsUrl(path);
    const QString file = target(QLatin1String(QTest::currentDataTag()));
    // A copy of the current options, so the 1 s idle limit stays in force and the changes do not
    // reach other tests.
    DownloadOptions options = DownloadOptions::current();
    options.maxBytes = maxBytes;
    options.lowSpeedSeconds = lowSpeedSeconds;

    QElapsedTimer clock;
    clock.start();
    // downloadFile() is called directly because its result tells the kind of failure, which the
    // text alone would not.
    const DownloadResult result = downloadFile(url, file, options, CancelToken(), sha256(m_first));
    QVERIFY(!result.ok);
    // The URL is escaped before it goes into the pattern, since the dots of its host would
    // otherwise match any character. The copy is needed because replace() changes the string it is
    // called on.
    QVERIFY2(QRegularExpression(QString(error).replace(QStringLiteral("%U"), QRegularExpression::escape(url.toString())))
                 .match(result.error)
                 .hasMatch(),
             qPrintable(result.error));
    // Well below the 60 s window of the size rows, which shows that the size check ended them and
    // not the speed check.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!QFileInfo::exists(file));
    if (keepsPartial) {
        // A slow server is no fault of the bytes that came: they wait for the next try.
        QVERIFY(QFileInfo(file + QStringLiteral(".partial.json")).isFile());
    } else {
        // What was fetched beyond the limit is of no use to a later try, so it is deleted along
        // with its description.
        QCOMPARE(leftovers(file), QStringList());
        QCOMPARE(result.failure, DownloadResult::Failure::Limit);
    }
}

void TestDownload::hashMismatchFails_data()
{
    QTest::addColumn<bool>("resumeFirst");
    QTest::newRow("fresh") << false;
    QTest::newRow("after-resume-and-retry") << true;
}

void TestDownload::hashMismatchFails()
{
    QFETCH(bool, resumeFirst);
    const QString path = QStringLiteral("/mismatch/%1").arg(QLatin1String(QTest::currentDataTag()));
    const QUrl url = m_server.httpsUrl(path);
    const QString file = target(QStringLiteral("mismatch-%1").arg(QLatin1String(QTest::currentDataTag())));
    QString error;
    // Leaves a valid half of the first package, so that the next download continues it with bytes
    // of the second and meets the mismatch after a resume.
    if (resumeFirst) {
        m_server.setResponse(path, package(m_first, "\"a\"", true, kBodyBytes / 2));
        QVERIFY(!fetchInto(url, file, &error, CancelToken(), sha256(m_first)));
        QVERIFY(QFileInfo(file + QStringLiteral(".partial")).isFile());
    }
    // The same validator but other bytes, every time: never the signed file.
    m_server.setResponse(path, package(m_second, "\"a\"", true));
    const int before = m_server.requestedRanges().size();
    const DownloadResult result = downloadFile(url, file, DownloadOptions::current(), CancelToken(), sha256(m_first));
    QVERIFY(!result.ok);
    QCOMPARE(result.failure, DownloadResult::Failure::Hash);
    // The hash reported for the resumed row is that of the whole second body, not of the mixed
    // file: the error describes the last attempt, the one fetched from the start.
    QCOMPARE(result.error, QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)")
                               .arg(file, sha256(m_first), sha256(resumeFirst ? m_second : m_second)));
    // A fresh download that fails its hash is not repeated. A resumed one gets one more request,
    // because the old half may have been to blame.
    QCOMPARE(m_server.requestedRanges().size() - before, resumeFirst ? 2 : 1);
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(leftovers(file), QStringList());
    // Nothing was kept, so another try starts from the beginning and ends with the same error,
    // this time through downloadToFile().
    QVERIFY(!fetchInto(url, file, &error, CancelToken(), sha256(m_first)));
    QCOMPARE(error, result.error);
}

void TestDownload::failedWriteLeavesNothing()
{
    // The volume fills up while the body arrives (another writer): the write fails, and neither
    // the partial file nor its description may stay to hold the space.
    FullDisk disk(2048);
    QVERIFY(disk.isValid());
    TestResponse slow;
    slow.body = randomBytes(1 << 20, 3);
    // The pauses stretch the transfer, so that the volume can be filled while the body is still on
    // its way.
    slow.chunkDelayMs = 20;
    m_server.setResponse(QStringLiteral("/filling"), slow);
    const QString file = disk.path() + QStringLiteral("/cache/package.zip");
    DownloadOptions options = DownloadOptions::current();
    options.freeSpaceMarginBytes = 0;

    bool filled = false;
    DownloadResult result;
    {
        const DownloadProgressScope progress([&](const UpdateTaskProgress &) {
            // Once part of the body is on the disk, so that there is something to keep or not.
            if (!filled && QFileInfo(file + QStringLiteral(".partial")).size() > 0) {
                // Set before filling, so that later progress steps do not fill again. If no step
                // ever finds bytes on the disk it stays false and the test is skipped below.
                filled = true;
                QVERIFY(disk.fill(0));
            }
        });
        result = downloadFile(m_server.httpsUrl(QStringLiteral("/filling")), file, options, CancelToken(),
                              sha256(slow.body));
    }
    // Comes before the skip and the checks, since each of them may leave the function early.
    disk.release();
    if (!filled)
        QSKIP("no way to fill a volume here");
    QVERIFY(!result.ok);
    QCOMPARE(result.failure, DownloadResult::Failure::Write);
    QVERIFY2(result.error.startsWith(QStringLiteral("unable to write %1.partial: ").arg(file)), qPrintable(result.error));
    // "Unknown error" is what a Qt device reports when no error text was set; the message must
    // give the real cause.
    QVERIFY2(!result.error.contains(QStringLiteral("Unknown error")), qPrintable(result.error));
    QCOMPARE(leftovers(file), QStringList());
}

// The three strings are in the order of the keys in settings(). Spaces around a number are
// accepted. A speed limit of 0 is a valid value, whereas a time of 0 is refused like the text and
// the negative number, each with a log line.
void TestDownload::settings_data()
{
    QTest::addColumn<QStringList>("stored"); // max bytes, low-speed limit, low-speed time; "" unset
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("lowSpeedLimit");
    QTest::addColumn<int>("lowSpeedTime");
    QTest::addColumn<int>("loggedLines");

    QTest::newRow("unset") << QStringList{"", "", ""} << DownloadOptions::kDefaultMaxBytes
                           << DownloadOptions::kDefaultLowSpeedBytesPerSecond << DownloadOptions::kDefaultLowSpeedSeconds
                           << 0;
    QTest::newRow("stored") << QStringList{" 1048576 ", "0", "5"} << qint64(1048576) << qint64(0) << 5 << 0;
    QTest::newRow("unusable") << QStringList{"lots", "-1", "0"} << DownloadOptions::kDefaultMaxBytes
                              << DownloadOptions::kDefaultLowSpeedBytesPerSecond
                              << DownloadOptions::kDefaultLowSpeedSeconds << 3;
}

void TestDownload::settings()
{
    QFETCH(QStringList, stored);
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, lowSpeedLimit);
    QFETCH(int, lowSpeedTime);
    QFETCH(int, loggedLines);

    // The folder must exist before the database is opened in it.
    QVERIFY(QDir().mkpath(AppPaths::dataDir()));
    QVERIFY(SettingsDatabase::instance().open());
    const char *keys[] = {DownloadOptions::kMaxBytesKey, DownloadOptions::kLowSpeedLimitKey,
                          DownloadOptions::kLowSpeedTimeKey};
    for (int index = 0; index < 3; ++index)
        SettingsDatabase::instance().setValue(QLatin1String(keys[index]), stored.at(index));
    // The log is shared by the whole process, so only the lines added after this point are
    // counted.
    const int before = LauncherLog::instance().lines().filter(QStringLiteral("is not a whole number")).size();
    const DownloadOptions options = DownloadOptions::fromSettings();
    QCOMPARE(options.maxBytes, maxBytes);
    QCOMPARE(options.lowSpeedBytesPerSecond, lowSpeedLimit);
    QCOMPARE(options.lowSpeedSeconds, lowSpeedTime);
    // The current options hold 1000 ms since initTestCase(), so this also shows that
    // fromSettings() starts from the defaults and not from them.
    QCOMPARE(options.idleTimeoutMs, DownloadOptions::kDefaultIdleTimeoutMs);
    const QStringList logged = LauncherLog::instance().lines().filter(QStringLiteral("is not a whole number")).mid(before);
    QCOMPARE(logged.size(), loggedLines);
    if (loggedLines > 0) {
        // The line names the key, the refused text, the accepted range and the value used instead:
        // 8589934592 is 8 GiB, and the upper bound is the largest qint64.
        QVERIFY2(logged.first().contains(QStringLiteral("setting update/download_max_bytes = \"lots\" is not a whole "
                                                        "number from 1 to 9223372036854775807; 8589934592 is used")),
                 qPrintable(logged.first()));
    }
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
