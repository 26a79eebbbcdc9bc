/*
 * Exercises the updater's HTTP get, its download to a file and the PowerShell fallback against
 * local HTTPS servers. initTestCase registers the server's answers once, and init resets the
 * environment before each row, so that a standin program plays PowerShell and logs how it was
 * called. Table rows use {https}, {http} and {closed}, which expand() fills in when the row runs,
 * because the ports are known only by then. An empty standin log is the proof that the fallback
 * was not asked. Tests that change the application proxy or the temporary folder put it back
 * before they check results.
 */
#include "update/net/directhttpget.h"
#include "update/net/httpget.h"
#include "update/net/powershellfallback.h"
#include "update/net/updatecafile.h"

#include "env/launcherlog.h"

#include "fulldisk.h"
#include "httpstestserver.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>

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

// Base for the plain answers and, through redirect(), for the redirecting ones. Fields such as
// delayMs are set by the caller afterwards.
TestResponse text(const QByteArray &body, int status = 200, const QByteArray &reason = "OK")
{
    TestResponse response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    return response;
}

// Status 300 and the other codes take different paths: Qt's network access follows 302 and 307 by
// itself, while a 300 comes back as an answer that the code under test has to follow by hand.
TestResponse redirect(int status, const QByteArray &location, const QByteArray &body = QByteArray())
{
    TestResponse response = text(body, status, status == 300 ? "Multiple Choices" : "Found");
    // A null location sends no header at all, which is how /nolocation is made. An empty but
    // non-null one would send an empty header.
    if (!location.isNull())
        response.headers << qMakePair(QByteArray("Location"), location);
    return response;
}

// Sets the flag after a pause, from another thread, as the GUI thread would.
class LateCancel
{
public:
    explicit LateCancel(int delayMs)
        : m_thread([this, delayMs]() {
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              m_cancel.requestCancel();
          })
    {
    }
    // Waits for the pause to end even if the test is already done, so the thread cannot touch
    // m_cancel after it is destroyed.
    ~LateCancel() { m_thread.join(); }
    const CancelToken &flag() const { return m_cancel; }

private:
    // Must stay declared before m_thread: members are built in this order, and the thread uses the
    // token as soon as it starts.
    CancelToken m_cancel;
    std::thread m_thread;
};

} // namespace

class TestHttpGet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void get_data();
    void get();
    void cancelBeforeRequest();
    void cancelDuringTransfer_data();
    void cancelDuringTransfer();
    void fallbackScript_data();
    void fallbackScript();
    void fallbackTimeLimit();
    void fallbackProgram_data();
    void fallbackProgram();
    void quoting_data();
    void quoting();
    void download_data();
    void download();
    void downloadTargetUnusable();
    void refusedAnswers_data();
    void refusedAnswers();
    void httpsToHttpIsLogged();
    void downloadOntoFullDisk();
    void proxyRoute_data();
    void proxyRoute();
    void throughProxy_data();
    void throughProxy();
    void unusableTrustList_data();
    void unusableTrustList();

private:
    QString expand(QString text) const;
    QStringList standinLog() const;
    QStringList leftovers(const QString &folder, const QString &keep) const;

    // Shared by all tests, as is its list of requested paths. Tests therefore compare that list
    // with its length before their own request.
    HttpsTestServer m_server;
    HttpsTestServer m_untrusted; // its authority is never trusted
    QTemporaryDir m_dir;
    // File the standin writes its call to. init() deletes it, so its presence tells that the
    // fallback ran in the current row.
    QString m_log;
    // The search path with the standin's folder in front. init() sets it again for each row, since
    // fallbackProgram() replaces it.
    QByteArray m_path;
    // A local port that refuses connections, for requests that must fail before any answer.
    quint16 m_closedPort = 0;
};

void TestHttpGet::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    m_server.trustCa();
    m_closedPort = HttpsTestServer::refusedPort();

    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString standin = bin + QLatin1Char('/') + QLatin1String(TestSupport::kPowerShellName);
    QVERIFY(QFile::copy(QStringLiteral(VANTREL_POWERSHELL_STANDIN), standin));
    // The copy has to be executable, or the search along PATH would pass over it.
    QFile::setPermissions(standin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    m_path = QFile::encodeName(bin) + QDir::listSeparator().toLatin1() + qgetenv("PATH");
    m_log = m_dir.filePath(QStringLiteral("standin.log"));

    m_server.setResponse(QStringLiteral("/hello"), text("hello"));
    m_server.setResponse(QStringLiteral("/moved"), redirect(302, "/hello"));
    // Resolved against the URL of this answer: "../c/final" seen from /a/b/start gives /a/c/final.
    // Resolving it against the server root would miss the page.
    m_server.setResponse(QStringLiteral("/a/b/start"), redirect(300, "../c/final"));
    // Followed by the request itself, then by hand: the relative target is the second answer's.
    m_server.setResponse(QStringLiteral("/x/hopped"), redirect(302, "/a/b/start"));
    m_server.setResponse(QStringLiteral("/a/c/final"), text("final"));
    // Leads from https to http. Qt does not follow such a step when it only accepts redirects that
    // are no less secure, so it is left to the code under test.
    m_server.setResponse(QStringLiteral("/down"), redirect(302, m_server.httpUrl(QStringLiteral("/plain")).toEncoded()));
    m_server.setResponse(QStringLiteral("/plain"), text("plain over http"));
    for (int hop = 0; hop <= 20; ++hop) {
        const QByteArray next = QByteArray::number(hop + 1);
        m_server.setResponse(QStringLiteral("/chain/%1").arg(hop), redirect(300, "/chain/" + next));
        // The same chain but with a page on each hop and no end within reach, to see what happens
        // to the page at which following stops.
        m_server.setResponse(QStringLiteral("/long/%1").arg(hop), redirect(300, "/long/" + next, "hop " + QByteArray::number(hop)));
    }
    // Replaces the redirect registered in the loop above. /chain/0 to /chain/7 are then eight
    // redirects, exactly the limit that the tests pass.
    m_server.setResponse(QStringLiteral("/chain/8"), text("end of chain"));
    // Redirects a request follows by itself: uncounted up to 50, the 51st is too many.
    for (int hop = 0; hop <= 51; ++hop) {
        m_server.setResponse(QStringLiteral("/safe/%1").arg(hop), redirect(302, "/safe/" + QByteArray::number(hop + 1)));
        m_server.setResponse(QStringLiteral("/endlessly/%1").arg(hop),
                             redirect(307, "/endlessly/" + QByteArray::number(hop + 1), "hop page"));
    }
    // Overrides the loop's entry, so this chain ends after twenty hops, well over the limit of
    // eight for redirects followed by hand.
    m_server.setResponse(QStringLiteral("/safe/20"), text("twenty hops on"));
    // Each answer comes within a get's time-out, two of them do not.
    for (int hop = 0; hop < 2; ++hop) {
        TestResponse late = redirect(302, "/late/" + QByteArray::number(hop + 1));
        late.delayMs = 700;
        m_server.setResponse(QStringLiteral("/late/%1").arg(hop), late);
    }
    m_server.setResponse(QStringLiteral("/late/2"), text("too late"));
    m_server.setResponse(QStringLiteral("/nolocation"), redirect(300, QByteArray()));
    m_server.setResponse(QStringLiteral("/empty"), text(QByteArray()));
    TestResponse hang;
    hang.hang = true;
    m_server.setResponse(QStringLiteral("/hang"), hang);
    TestResponse slow = text("slow but there");
    slow.delayMs = 200;
    m_server.setResponse(QStringLiteral("/slow"), slow);
    // A transfer that starts but does not finish on its own, so that only a cancel or a time-out
    // can end it.
    TestResponse stall;
    stall.generatedBytes = 10 * 1024 * 1024;
    stall.stallAfter = 64 * 1024;
    m_server.setResponse(QStringLiteral("/stall"), stall);
    TestResponse large;
    // 5243003 bytes, more than the 4194304 that a get accepts. Downloads must not be held to that
    // limit.
    large.generatedBytes = 5 * 1024 * 1024 + 123;
    m_server.setResponse(QStringLiteral("/large"), large);
    m_server.setResponse(QStringLiteral("/r300"), redirect(300, "/hello", "a redirect page"));

    QVERIFY2(m_untrusted.start(&error), qPrintable(error));
    m_untrusted.setResponse(QStringLiteral("/secret"), text("from a host nobody vouches for"));
    // Targets that are neither http nor https. Following them could read a local file or take
    // content from the URL itself.
    m_server.setResponse(QStringLiteral("/tofile"), redirect(302, "file:///etc/hostname"));
    m_server.setResponse(QStringLiteral("/todata"), redirect(302, "data:text/plain;base64,aGVsbG8="));
    m_server.setResponse(QStringLiteral("/toftp"), redirect(307, "ftp://127.0.0.1/x"));
    m_server.setResponse(QStringLiteral("/tountrusted"),
                         redirect(302, m_untrusted.httpsUrl(QStringLiteral("/secret")).toEncoded()));
    TestResponse endless;
    // The cast matters: shifting a plain int by 40 bits is undefined. The result is 1099511627776
    // bytes, which no test could read to the end.
    endless.generatedBytes = qint64(1) << 40;
    m_server.setResponse(QStringLiteral("/endless"), endless);
}

// Qt Test calls this before each test function and again for each data row, so changes to these
// variables do not carry over to the next row.
void TestHttpGet::init()
{
    QFile::remove(m_log);
    qputenv("PATH", m_path);
    // With WINDIR set the fallback looks for PowerShell below it first. Without it the search goes
    // along PATH and finds the standin.
    qunsetenv("WINDIR");
    qputenv("STANDIN_LOG", QFile::encodeName(m_log));
    // By default the fallback fails. A row that wants it to deliver, or wants to show that it was
    // not asked although it would have, sets 200.
    qputenv("STANDIN_EXIT", "1");
    qunsetenv("STANDIN_BODY");
    qunsetenv("STANDIN_SLEEP");
}

// Turns "{https}/hello" into the URL with the server's actual port. Text without placeholders
// comes back unchanged.
QString TestHttpGet::expand(QString text) const
{
    text.replace(QStringLiteral("{https}"), m_server.httpsUrl(QString()).toString());
    text.replace(QStringLiteral("{http}"), m_server.httpUrl(QString()).toString());
    text.replace(QStringLiteral("{closed}"), QString::number(m_closedPort));
    return text;
}

QStringList TestHttpGet::standinLog() const
{
    QFile file(m_log);
    // No file means that the standin was not started, which callers see as an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TestHttpGet::leftovers(const QString &folder, const QString &keep) const
{
    // Hidden entries are listed as well, so a partial file cannot escape the check under a dotted
    // name.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(keep);
    return names;
}

void TestHttpGet::get_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("maxRedirects");
    // The exit code doubles as the HTTP status: 1 is a failure, 200 a delivery.
    QTest::addColumn<QByteArray>("standinExit");
    // Empty lets the standin write "uri=" and the URL it was given. "empty" and "none" make it
    // leave an empty file or no file, and other text becomes the content.
    QTest::addColumn<QByteArray>("standinBody");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalUrl");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // Read from the standin's log and not from the result, because a failed fallback leaves the
    // first error in place.
    QTest::addColumn<bool>("fallbackRan");

    QTest::newRow("plain-200") << "{https}/hello" << 3000 << 8 << QByteArray("1") << QByteArray() << true << 200
                               << "{https}/hello" << QByteArray("hello") << "" << false;
    QTest::newRow("qt-follows-safe-redirect") << "{https}/moved" << 3000 << 8 << QByteArray("1") << QByteArray() << true
                                              << 200 << "{https}/hello" << QByteArray("hello") << "" << false;
    QTest::newRow("relative-location-by-hand") << "{https}/a/b/start" << 3000 << 8 << QByteArray("1") << QByteArray()
                                               << true << 200 << "{https}/a/c/final" << QByteArray("final") << ""
                                               << false;
    QTest::newRow("relative-location-after-followed-redirect")
        << "{https}/x/hopped" << 3000 << 8 << QByteArray("1") << QByteArray() << true << 200 << "{https}/a/c/final"
        << QByteArray("final") << "" << false;
    QTest::newRow("https-to-http-by-hand") << "{https}/down" << 3000 << 8 << QByteArray("1") << QByteArray() << true
                                           << 200 << "{http}/plain" << QByteArray("plain over http") << "" << false;
    // Eight redirects, /chain/0 to /chain/7, with a limit of eight: the limit itself is still
    // allowed.
    QTest::newRow("chain-up-to-limit") << "{https}/chain/0" << 3000 << 8 << QByteArray("1") << QByteArray() << true
                                       << 200 << "{https}/chain/8" << QByteArray("end of chain") << "" << false;
    // A redirect past the limit is no answer, even with a page: the page is no file.
    QTest::newRow("ninth-redirect-too-many") << "{https}/long/0" << 3000 << 8 << QByteArray("1") << QByteArray()
                                             << false << 300 << "{https}/long/8" << QByteArray("hop 8")
                                             << "too many redirects while requesting {https}/long/0" << false;
    QTest::newRow("limit-zero-refuses-redirect")
        << "{https}/chain/0" << 3000 << 0 << QByteArray("1") << QByteArray() << false << 300 << "{https}/chain/0"
        << QByteArray() << "too many redirects while requesting {https}/chain/0" << false;
    // Twenty redirects pass with a limit of eight, because Qt follows them within one request and
    // only those followed by hand are counted.
    QTest::newRow("safe-redirects-uncounted") << "{https}/safe/0" << 3000 << 8 << QByteArray("1") << QByteArray()
                                              << true << 200 << "{https}/safe/20" << QByteArray("twenty hops on") << ""
                                              << false;
    QTest::newRow("safe-redirects-with-limit-zero")
        << "{https}/safe/0" << 3000 << 0 << QByteArray("1") << QByteArray() << true << 200 << "{https}/safe/20"
        << QByteArray("twenty hops on") << "" << false;
    // The 51st is the answer, and a failed one: its page is not the body.
    QTest::newRow("fifty-first-safe-redirect")
        << "{https}/endlessly/0" << 3000 << 8 << QByteArray("1") << QByteArray() << false << 307
        << "{https}/endlessly/50" << QByteArray() << "Too many redirects (HTTP 307) URL: {https}/endlessly/0" << true;
    // The answers come after about 700 and 1400 ms, and the limit is 1000 ms. The first redirect
    // is followed, so the result keeps its 302 and the URL of the second hop.
    QTest::newRow("time-out-spans-followed-redirects")
        << "{https}/late/0" << 1000 << 8 << QByteArray("1") << QByteArray() << false << 302 << "{https}/late/1"
        << QByteArray() << "network request timed out (HTTP 302) URL: {https}/late/0" << true;
    QTest::newRow("redirect-without-location")
        << "{https}/nolocation" << 3000 << 8 << QByteArray("1") << QByteArray() << false << 300
        << "{https}/nolocation" << QByteArray() << "redirect (300) missing Location header from {https}/nolocation"
        << false;
    // The standin would deliver here. That it is not started shows that an empty 200 counts as the
    // server's answer and not as a failed request.
    QTest::newRow("empty-body-no-fallback") << "{https}/empty" << 3000 << 8 << QByteArray("200") << QByteArray()
                                            << false << 200 << "{https}/empty" << QByteArray()
                                            << "empty response body (HTTP 200) from {https}/empty" << false;
    QTest::newRow("not-found-fallback-fails")
        << "{https}/missing" << 3000 << 8 << QByteArray("1") << QByteArray() << false << 404 << "{https}/missing"
        << QByteArray("no such path")
        << "Error transferring {https}/missing - server replied: Not Found (HTTP 404) URL: {https}/missing" << true;
    // Once the fallback delivers, its status, body and empty error replace the whole 404 result.
    QTest::newRow("not-found-fallback-delivers")
        << "{https}/missing" << 3000 << 8 << QByteArray("200") << QByteArray() << true << 200 << "{https}/missing"
        << QByteArray("uri={https}/missing") << "" << true;
    // The fallback is for https only. It would have delivered, so its empty log is what this row
    // is about.
    QTest::newRow("http-refused-no-fallback")
        << "http://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("200") << QByteArray() << false << 0
        << "http://127.0.0.1:{closed}/x" << QByteArray() << "Connection refused URL: http://127.0.0.1:{closed}/x"
        << false;
    QTest::newRow("https-refused-fallback-delivers")
        << "https://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("200") << QByteArray() << true << 200
        << "https://127.0.0.1:{closed}/x" << QByteArray("uri=https://127.0.0.1:{closed}/x") << "" << true;
    // QUrl turns the scheme into lower case, so the check for https also matches here and the
    // expected URLs are lower case.
    QTest::newRow("upper-case-scheme-fallback")
        << "HTTPS://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("200") << QByteArray() << true << 200
        << "https://127.0.0.1:{closed}/x" << QByteArray("uri=https://127.0.0.1:{closed}/x") << "" << true;
    QTest::newRow("fallback-status-is-exit-code")
        << "https://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("203") << QByteArray("payload") << true << 203
        << "https://127.0.0.1:{closed}/x" << QByteArray("payload") << "" << true;
    // Exit code 200 alone is not enough: without any content in the file the fallback counts as
    // failed and the first error stands.
    QTest::newRow("fallback-empty-file")
        << "https://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("200") << QByteArray("empty") << false << 0
        << "https://127.0.0.1:{closed}/x" << QByteArray() << "Connection refused URL: https://127.0.0.1:{closed}/x"
        << true;
    QTest::newRow("fallback-no-file")
        << "https://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("200") << QByteArray("none") << false << 0
        << "https://127.0.0.1:{closed}/x" << QByteArray() << "Connection refused URL: https://127.0.0.1:{closed}/x"
        << true;
    // The reverse case: there is content, but the exit code reports a failure, so the content is
    // dropped.
    QTest::newRow("fallback-exit-one") << "https://127.0.0.1:{closed}/x" << 3000 << 8 << QByteArray("1")
                                       << QByteArray("payload") << false << 0 << "https://127.0.0.1:{closed}/x"
                                       << QByteArray() << "Connection refused URL: https://127.0.0.1:{closed}/x"
                                       << true;
    QTest::newRow("time-out") << "{https}/hang" << 400 << 8 << QByteArray("1") << QByteArray() << false << 0
                              << "{https}/hang" << QByteArray() << "network request timed out URL: {https}/hang"
                              << true;
    QTest::newRow("slow-within-time") << "{https}/slow" << 5000 << 8 << QByteArray("1") << QByteArray() << true << 200
                                      << "{https}/slow" << QByteArray("slow but there") << "" << false;
    // Refused before any request, hence status 0 and an empty final URL. The expected text is
    // built with QUrl itself, as the string form of an invalid URL is its own affair.
    QTest::newRow("invalid-url") << "http://[::1" << 3000 << 8 << QByteArray("200") << QByteArray() << false << 0
                                 << "" << QByteArray() << "invalid URL: " + QUrl(QStringLiteral("http://[::1")).toString()
                                 << false;
    // A limit below zero fails at once, even for a page that does not redirect.
    QTest::newRow("negative-limit") << "{https}/hello" << 3000 << -1 << QByteArray("200") << QByteArray() << false << 0
                                    << "" << QByteArray() << "too many redirects while requesting {https}/hello"
                                    << false;
}

void TestHttpGet::get()
{
    QFETCH(QString, url);
    QFETCH(int, timeoutMs);
    QFETCH(int, maxRedirects);
    QFETCH(QByteArray, standinExit);
    QFETCH(QByteArray, standinBody);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QString, finalUrl);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, fallbackRan);

    qputenv("STANDIN_EXIT", standinExit);
    // Set only when the row has a value. init() has removed the variable, and its absence selects
    // the "uri=" answer.
    if (!standinBody.isEmpty())
        qputenv("STANDIN_BODY", standinBody);

    const HttpGetResult result = httpGet(QUrl(expand(url)), timeoutMs, maxRedirects, CancelToken());
    // Compared first, because a wrong error text says more about a failure than a wrong flag
    // would.
    QCOMPARE(result.error, expand(error));
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.finalUrl.toString(), expand(finalUrl));
    // Expanded like the URLs, since the standin's answer repeats the requested URL with its port.
    QCOMPARE(result.body, expand(QString::fromLatin1(body)).toLatin1());
    QCOMPARE(!standinLog().isEmpty(), fallbackRan);
}

void TestHttpGet::cancelBeforeRequest()
{
    const CancelToken cancelled;
    cancelled.requestCancel();
    // Taken before both calls. If it is unchanged at the end, neither the get nor the download has
    // reached the server.
    const int before = m_server.requestedPaths().size();
    const HttpGetResult result = httpGet(m_server.httpsUrl(QStringLiteral("/hello")), 3000, 8, cancelled);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("cancelled"));

    const QString target = m_dir.filePath(QStringLiteral("cancel-before/file.bin"));
    QString error;
    QVERIFY(!fetchInto(m_server.httpsUrl(QStringLiteral("/hello")), target, &error, cancelled));
    QCOMPARE(error, QStringLiteral("cancelled"));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(m_server.requestedPaths().size(), before);
}

void TestHttpGet::cancelDuringTransfer_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::newRow("get") << false;
    QTest::newRow("download") << true;
}

void TestHttpGet::cancelDuringTransfer()
{
    QFETCH(bool, toFile);
    // The fallback would deliver, so the empty log below shows that a cancelled request is not
    // handed on to it.
    qputenv("STANDIN_EXIT", "200");
    const QString folder = m_dir.filePath(QStringLiteral("cancel-during"));
    const QString target = folder + QStringLiteral("/file.bin");
    // A target from an earlier download. A cancelled one must leave it as it was, without a
    // partial file beside it.
    QVERIFY(TestSupport::writeFile(target, "previous"));

    QElapsedTimer clock;
    clock.start();
    // Created after the clock starts. 300 ms leave time for the transfer to begin, so the cancel
    // hits a running request.
    LateCancel cancel(300);
    QString error;
    if (toFile) {
        QVERIFY(!fetchInto(m_server.httpsUrl(QStringLiteral("/stall")), target, &error, cancel.flag()));
    } else {
        // The time-out of a minute lies far above the ten seconds allowed below, so it cannot be
        // what ends the wait.
        const HttpGetResult result = httpGet(m_server.httpsUrl(QStringLiteral("/stall")), 60000, 8, cancel.flag());
        QVERIFY(!result.ok);
        error = result.error;
    }
    QCOMPARE(error, QStringLiteral("cancelled"));
    // Far below the time-out: the wait ended because of the flag.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(standinLog().isEmpty());
    QCOMPARE(TestSupport::readFile(target), QByteArray("previous"));
    QCOMPARE(leftovers(folder, QStringLiteral("file.bin")), QStringList());
}

void TestHttpGet::fallbackScript_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("seconds");
    QTest::newRow("manifest-time-out") << 3000 << 3;
    // 2147483647 ms become 2147483 whole seconds. Adding any margin to this value in an int would
    // overflow, which the row would bring to light.
    QTest::newRow("largest-time-out") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max() / 1000;
}

void TestHttpGet::fallbackScript()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, seconds);

    // A temporary folder and a URL with single quotes must reach PowerShell intact.
    const QString quotedTemp = m_dir.filePath(QStringLiteral("O'Brien tmp"));
    QDir().mkpath(quotedTemp);
    // Windows takes its temporary folder from TEMP and TMP.
    const QByteArray oldTmp = qgetenv("TMPDIR"), oldTemp = qgetenv("TEMP"), oldTmpWin = qgetenv("TMP");
    for (const char *name : {"TMPDIR", "TEMP", "TMP"})
        qputenv(name, QFile::encodeName(QDir::toNativeSeparators(quotedTemp)));
    qputenv("STANDIN_EXIT", "200");

    // Quotes in the path and in the query: both must arrive as part of the URL and must not end
    // the quoted string in the script.
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/it's/setup.exe?name='x'").arg(m_closedPort));
    QByteArray body;
    int status = 0;
    QUrl finalUrl;
    const bool ok = powershellHttpsFallback(url, timeoutMs, &body, &status, &finalUrl);
    // Put back before the first check, because a failing QVERIFY leaves the function at once.
    qputenv("TMPDIR", oldTmp);
    qputenv("TEMP", oldTemp);
    qputenv("TMP", oldTmpWin);

    QVERIFY(ok);
    // The standin repeats the URL it was given, so equality shows that the quoting was undone
    // without loss.
    QCOMPARE(body, "uri=" + url.toString().toUtf8());
    QCOMPARE(status, 200);
    QCOMPARE(finalUrl, url);

    const QStringList log = standinLog();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(2), QStringLiteral("seconds=%1").arg(seconds));
    // Cuts off the four characters in front of the path.
    const QString written = log.at(1).mid(4); // in the system's own separators
    const QString out = QDir::fromNativeSeparators(written);
    QVERIFY2(out.startsWith(quotedTemp + QStringLiteral("/vantrel_https_")) && out.endsWith(QStringLiteral(".tmp")),
             qPrintable(out));
    // The output file is only a passage for the body and must be gone once the call returns.
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(QDir(quotedTemp).entryList(QDir::Files), QStringList());

    // Each single quote inside the URL and the path is doubled, as PowerShell requires within
    // single quotes. Invoke-WebRequest normally returns nothing when it writes to -OutFile, so the
    // script then exits with 200. The arg() calls fill the markers by number and not by position,
    // so the path goes to %2 although %3 comes earlier.
    const QString expectedScript = QStringLiteral(
        "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='Stop'; try { $resp=Invoke-WebRequest -Uri "
        "'https://127.0.0.1:%1/it''s/setup.exe?name=''x''' -MaximumRedirection 8 -TimeoutSec %3 -UseBasicParsing "
        "-OutFile '%2'; if ($resp -and $resp.StatusCode) { exit [int]$resp.StatusCode } else { exit 200 } } catch { "
        "Write-Error $_.Exception.Message; exit 1 }")
                                       .arg(m_closedPort)
                                       .arg(QString(written).replace(QLatin1Char('\''), QStringLiteral("''")))
                                       .arg(seconds);
    QCOMPARE(log.at(3), QStringLiteral("script=") + expectedScript);
}

void TestHttpGet::fallbackTimeLimit()
{
    // PowerShell gets the time-out plus five seconds; then it is killed and its file removed.
    qputenv("STANDIN_EXIT", "200");
    // Thirty seconds, far beyond the roughly five that a time-out of 100 ms leaves the program, so
    // it has to be killed.
    qputenv("STANDIN_SLEEP", "30");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QString temp = m_dir.filePath(QStringLiteral("slow-tmp"));
    QDir().mkpath(temp);
    qputenv("TMPDIR", QFile::encodeName(temp));

    QByteArray body;
    int status = 0;
    const bool ok = powershellHttpsFallback(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(m_closedPort)), 100,
                                            &body, &status, nullptr);
    qputenv("TMPDIR", oldTmp);
    QVERIFY(!ok);
    QVERIFY(body.isEmpty());
    // 100 ms are no whole second, and the script gets at least 1. value() gives an empty string if
    // the log is shorter, so the test fails and does not crash.
    QCOMPARE(standinLog().value(2), QStringLiteral("seconds=1"));
    QCOMPARE(QDir(temp).entryList(QDir::Files), QStringList());
}

void TestHttpGet::fallbackProgram_data()
{
    QTest::addColumn<bool>("setWindir");
    QTest::addColumn<bool>("programUnderWindir");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("ok");

    QTest::newRow("windir-program") << true << true << false << true;
    // WINDIR alone does not decide: if the program is not below it, the search goes on along PATH.
    QTest::newRow("windir-without-program-uses-path") << true << false << true << true;
    QTest::newRow("windir-without-program-nothing-on-path") << true << false << false << false;
    QTest::newRow("no-windir-uses-path") << false << false << true << true;
    QTest::newRow("nothing-anywhere") << false << false << false << false;
}

void TestHttpGet::fallbackProgram()
{
    QFETCH(bool, setWindir);
    QFETCH(bool, programUnderWindir);
    QFETCH(bool, onPath);
    QFETCH(bool, ok);

    QTemporaryDir windir;
    if (programUnderWindir) {
        // The fixed place below WINDIR where Windows keeps PowerShell. The temporary folder takes
        // the role of the Windows folder.
        const QString program = windir.filePath(QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe"));
        QDir().mkpath(QFileInfo(program).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(VANTREL_POWERSHELL_STANDIN), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (setWindir)
        qputenv("WINDIR", QFile::encodeName(windir.path()));
    // Drops the folder with the standin. init() restores the full path before the next row.
    if (!onPath)
        qputenv("PATH", "/usr/bin:/bin");
    qputenv("STANDIN_EXIT", "200");

    QByteArray body;
    // Status and final URL are optional: null pointers are accepted for both.
    const bool delivered = powershellHttpsFallback(QUrl(QStringLiteral("https://127.0.0.1:%1/p").arg(m_closedPort)),
                                                   1000, &body, nullptr, nullptr);
    QCOMPARE(delivered, ok);
    QCOMPARE(body.isEmpty(), !ok);
}

void TestHttpGet::quoting_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "abc" << "'abc'";
    QTest::newRow("empty") << "" << "''";
    QTest::newRow("one-quote") << "O'Brien" << "'O''Brien'";
    // Two quotes are doubled to four and enclosed in two more, six in all.
    QTest::newRow("only-quotes") << "''" << "''''''";
    // Backslashes stay single, as a PowerShell string in single quotes gives a special meaning to
    // the quote alone.
    QTest::newRow("windows-path") << "C:\\Users\\o'b\\x.tmp" << "'C:\\Users\\o''b\\x.tmp'";
}

void TestHttpGet::quoting()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(powershellQuote(input), expected);
}

void TestHttpGet::download_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("standinExit");
    // Null and empty differ here: download() tests isNull() to decide whether to write a file
    // beforehand.
    QTest::addColumn<QByteArray>("existing"); // content of the target before; null for none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("content"); // of the target afterwards; null for no file
    QTest::addColumn<QString>("error");

    const QByteArray none;
    QTest::newRow("streamed-large") << "{https}/large" << QByteArray("1") << none << true
                                    << HttpsTestServer::generatedBytes(0, 5 * 1024 * 1024 + 123) << "";
    QTest::newRow("replaces-existing") << "{https}/hello" << QByteArray("1") << QByteArray("old content") << true
                                       << QByteArray("hello") << "";
    // /r300 sends a page along with its redirect. The file must hold only the body of the last
    // answer, with nothing of that page in front.
    QTest::newRow("redirect-page-not-kept") << "{https}/r300" << QByteArray("1") << none << true
                                            << QByteArray("hello") << "";
    QTest::newRow("safe-redirects-uncounted") << "{https}/safe/0" << QByteArray("1") << none << true
                                              << QByteArray("twenty hops on") << "";
    QTest::newRow("too-many-redirects-keeps-existing")
        << "{https}/long/0" << QByteArray("1") << QByteArray("old content") << false << QByteArray("old content")
        << "too many redirects while requesting {https}/long/0";
    QTest::newRow("not-found-keeps-existing")
        << "{https}/missing" << QByteArray("1") << QByteArray("old content") << false << QByteArray("old content")
        << "Error transferring {https}/missing - server replied: Not Found (HTTP 404) URL: {https}/missing";
    // The fallback would deliver, but an empty answer is final here too, and no empty file may
    // appear.
    QTest::newRow("empty-body-no-file") << "{https}/empty" << QByteArray("200") << none << false << none
                                        << "empty response body (HTTP 200) from {https}/empty";
    // The body from the fallback replaces the old file just as a normal download does.
    QTest::newRow("fallback-into-file") << "https://127.0.0.1:{closed}/pkg.zip" << QByteArray("200")
                                        << QByteArray("old content") << true
                                        << QByteArray("uri=https://127.0.0.1:{closed}/pkg.zip") << "";
    QTest::newRow("http-refused-keeps-existing")
        << "http://127.0.0.1:{closed}/pkg.zip" << QByteArray("200") << QByteArray("old content") << false
        << QByteArray("old content") << "Connection refused URL: http://127.0.0.1:{closed}/pkg.zip";
}

void TestHttpGet::download()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, standinExit);
    QFETCH(QByteArray, existing);
    QFETCH(bool, ok);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    qputenv("STANDIN_EXIT", standinExit);
    // One folder per row, so a file from an earlier row cannot pass for a leftover or an existing
    // target.
    const QString folder = m_dir.filePath(QStringLiteral("download/%1").arg(QTest::currentDataTag()));
    const QString target = folder + QStringLiteral("/nested/package.bin");
    if (!existing.isNull())
        QVERIFY(TestSupport::writeFile(target, existing));

    // fetchInto() writes the text only on failure, so a success must leave this marker in place.
    QString message = QStringLiteral("untouched");
    const bool done = fetchInto(QUrl(expand(url)), target, &message, CancelToken());
    QCOMPARE(done, ok);
    QCOMPARE(message, ok ? QStringLiteral("untouched") : expand(error));
    if (content.isNull())
        QVERIFY(!QFileInfo::exists(target));
    else if (content.contains("{closed}") || content.contains("{https}"))
        QCOMPARE(TestSupport::readFile(target), expand(QString::fromLatin1(content)).toLatin1());
    else
        QVERIFY(TestSupport::readFile(target) == content);
    // Neither success nor failure may leave a partial file beside the target.
    QCOMPARE(leftovers(folder + QStringLiteral("/nested"), QStringLiteral("package.bin")), QStringList());
}

void TestHttpGet::downloadTargetUnusable()
{
    // A plain file in the place of a parent folder, so creating the folder below it must fail. The
    // error names that folder, and the file keeps its content.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QVERIFY(TestSupport::writeFile(blocker, "a file where a folder should be"));
    QString error;
    QVERIFY(!fetchInto(m_server.httpsUrl(QStringLiteral("/hello")), blocker + QStringLiteral("/x/file.bin"),
                            &error, CancelToken()));
    QCOMPARE(error, QStringLiteral("unable to create directory: %1/x").arg(blocker));
    QCOMPARE(TestSupport::readFile(blocker), QByteArray("a file where a folder should be"));
}

void TestHttpGet::refusedAnswers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("errorHas");
    QTest::addColumn<QString>("errorLacks");

    for (const char *path : {"/tofile", "/todata", "/toftp"}) {
        // Skips the leading slash to get the row's name.
        QTest::newRow(path + 1) << QStringLiteral("{https}") + QLatin1String(path)
                                << QStringList{QStringLiteral("redirect ("),
                                               QStringLiteral(") from {https}%1 to a scheme other than http or https: ")
                                                   .arg(QLatin1String(path))}
                                << "";
    }
    // Qt follows this one itself and fails on the new host's certificate.
    QTest::newRow("redirect-to-untrusted-certificate")
        << "{https}/tountrusted"
        << QStringList{QStringLiteral("SSL handshake failed (host 127.0.0.1: "), QStringLiteral("certificate")}
        << "missing Location header";
    QTest::newRow("endless-manifest-body") << "{https}/endless"
                                           << QStringList{QStringLiteral("response body larger than 4194304 bytes")}
                                           << "";
}

void TestHttpGet::refusedAnswers()
{
    QFETCH(QString, url);
    QFETCH(QStringList, errorHas);
    QFETCH(QString, errorLacks);

    const HttpGetResult result = httpGet(QUrl(expand(url)), 10000, 8, CancelToken());
    QVERIFY(!result.ok);
    QVERIFY(result.body.size() <= 4 * 1024 * 1024);
    for (const QString &part : errorHas)
        QVERIFY2(result.error.contains(expand(part)), qPrintable(result.error));
    if (!errorLacks.isEmpty())
        QVERIFY2(!result.error.contains(errorLacks), qPrintable(result.error));
    // Applies to each row: the other server's page must not show up, not even next to an error.
    QVERIFY(!result.body.contains("from a host nobody vouches for"));
}

void TestHttpGet::httpsToHttpIsLogged()
{
    const QString line = QStringLiteral("warning: redirect from https to http: %1 -> %2")
                             .arg(m_server.httpsUrl(QStringLiteral("/down")).toString(),
                                  m_server.httpUrl(QStringLiteral("/plain")).toString());
    // The log is shared by the whole process, and a row of get() has already requested the same
    // URL. Only the difference counts: exactly one more line.
    const int before = LauncherLog::instance().lines().filter(line).size();
    const HttpGetResult result = httpGet(m_server.httpsUrl(QStringLiteral("/down")), 3000, 8, CancelToken());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(LauncherLog::instance().lines().filter(line).size(), before + 1);
}

void TestHttpGet::downloadOntoFullDisk()
{
    FullDisk disk(2048);
    QVERIFY(disk.isValid());
    const QString target = disk.path() + QStringLiteral("/cache/package.bin");
    // Created while there is still room, so that the download fails on the file and not on its
    // folder.
    QVERIFY(QDir().mkpath(disk.path() + QStringLiteral("/cache")));
    QVERIFY(disk.fill(64 * 1024));

    QString error;
    const bool done = fetchInto(m_server.httpsUrl(QStringLiteral("/large")), target, &error, CancelToken());
    // Read before release(), which gives the space back. The expected message quotes this number.
    const qint64 free = QStorageInfo(disk.path()).bytesAvailable();
    disk.release();
    QVERIFY(!done);
    if (disk.isOwnVolume()) {
        // The announced length does not fit beside the margin: refused before a byte is written.
        QCOMPARE(error, QStringLiteral("not enough free space in %1/cache for a download of %2 bytes: %3 bytes free, "
                                       "%4 kept free URL: %5")
                            .arg(disk.path())
                            .arg(5 * 1024 * 1024 + 123)
                            .arg(free)
                            .arg(DownloadOptions::kDefaultFreeSpaceMarginBytes)
                            .arg(m_server.httpsUrl(QStringLiteral("/large")).toString()));
    } else {
        // Without a volume of its own the free space looks sufficient, so the failure comes only
        // from the write itself.
        QVERIFY2(error.startsWith(QStringLiteral("unable to write %1").arg(target)), qPrintable(error));
        // Longer than the bare prefix, so a reason from the system must follow the colon.
        QVERIFY2(error.size() > QStringLiteral("unable to write %1.partial: ").arg(target).size(), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral("Unknown error")), qPrintable(error));
    }
    QVERIFY(!QFileInfo::exists(target));
    // With nothing to keep, the folder must be entirely empty, a ".partial" file included.
    QCOMPARE(leftovers(disk.path() + QStringLiteral("/cache"), QString()), QStringList());
}

// The system's proxy for a URL is used as Qt's network access used it: plain http may be fetched by
// an HTTP proxy, everything else tunnels, and no proxy that can carry the request is a failure.
void TestHttpGet::proxyRoute_data()
{
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("usedType");

    using Kind = DirectHttpGet::Route::Kind;
    // Enum values travel as int, so the columns need no metatype for Route::Kind or the proxy
    // type.
    const int through = int(Kind::Through), forward = int(Kind::Forward), none = int(Kind::None);
    QTest::newRow("no-proxy") << int(QNetworkProxy::NoProxy) << "https://update.example/m.json" << through
                              << int(QNetworkProxy::NoProxy);
    QTest::newRow("http-proxy-fetches-plain-http") << int(QNetworkProxy::HttpProxy) << "http://update.example/m.json"
                                                   << forward << int(QNetworkProxy::HttpProxy);
    QTest::newRow("http-proxy-tunnels-https") << int(QNetworkProxy::HttpProxy) << "https://update.example/m.json"
                                              << through << int(QNetworkProxy::HttpProxy);
    QTest::newRow("socks-tunnels-http") << int(QNetworkProxy::Socks5Proxy) << "http://update.example/m.json" << through
                                        << int(QNetworkProxy::Socks5Proxy);
    QTest::newRow("caching-proxy-fetches-http") << int(QNetworkProxy::HttpCachingProxy)
                                                << "http://update.example/m.json" << forward
                                                << int(QNetworkProxy::HttpCachingProxy);
    // A caching proxy can only fetch plain http and opens no tunnel. With no route, the proxy
    // stays default-constructed, and its type is DefaultProxy.
    QTest::newRow("caching-proxy-cannot-carry-https") << int(QNetworkProxy::HttpCachingProxy)
                                                      << "https://update.example/m.json" << none
                                                      << int(QNetworkProxy::DefaultProxy);
    QTest::newRow("ftp-proxy-cannot-carry-http") << int(QNetworkProxy::FtpCachingProxy)
                                                 << "http://update.example/m.json" << none
                                                 << int(QNetworkProxy::DefaultProxy);
}

void TestHttpGet::proxyRoute()
{
    QFETCH(int, proxyType);
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(int, usedType);

    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::ProxyType(proxyType), QStringLiteral("proxy.example"), 3128));
    const DirectHttpGet::Route route = DirectHttpGet::routeFor(QUrl(url));
    // The application proxy applies to the whole process. It is reset before the checks, so a
    // failing one does not send later tests through it.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QCOMPARE(int(route.kind), kind);
    QCOMPARE(int(route.proxy.type()), usedType);
    // Only a route that uses a proxy has a host name to compare.
    if (usedType != int(QNetworkProxy::NoProxy) && usedType != int(QNetworkProxy::DefaultProxy))
        QCOMPARE(route.proxy.hostName(), QStringLiteral("proxy.example"));
}

// The test server stands in for the proxy: it sees the absolute URL of a plain http request, and
// the CONNECT of an https one.
void TestHttpGet::throughProxy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("requested");

    QTest::newRow("plain-http-fetched-by-proxy") << "http://update.example/vantrel/manifest.json" << true
                                                 << "http://update.example/vantrel/manifest.json";
    // This server does not open the tunnel, so the get fails. What matters is that the proxy was
    // asked for host and port only and not for the URL.
    QTest::newRow("https-tunnels") << "https://update.example/vantrel/manifest.json" << false << "update.example:443";
}

void TestHttpGet::throughProxy()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, requested);

    // Registered under the full URL, because a client sends a proxy the absolute URL and not just
    // the path.
    m_server.setResponse(QStringLiteral("http://update.example/vantrel/manifest.json"), text("from the proxy"));
    const int before = m_server.requestedPaths().size();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     quint16(m_server.httpUrl(QString()).port()),
                                                     QStringLiteral("operator"), QStringLiteral("secret")));
    const HttpGetResult result = httpGet(QUrl(url), 3000, 8, CancelToken());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QCOMPARE(result.ok, ok);
    if (ok)
        QCOMPARE(result.body, QByteArray("from the proxy"));
    // The first request since the count was taken. value(0) gives an empty string if there was
    // none, which fails the comparison cleanly.
    QCOMPARE(m_server.requestedPaths().mid(before).value(0), requested);
}

// A trust list that names no certificate fails a get and a download alike, as they are, and the
// fallback (which would deliver here) is not asked.
void TestHttpGet::unusableTrustList_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::newRow("get") << false;
    QTest::newRow("download") << true;
}

void TestHttpGet::unusableTrustList()
{
    QFETCH(bool, toFile);
    qputenv("STANDIN_EXIT", "200");
    const QString pem = m_dir.filePath(QStringLiteral("not-a-ca.pem"));
    // Readable but without a certificate. The request must fail over this file and must not fall
    // back to another list.
    QVERIFY(TestSupport::writeFile(pem, "no certificate in here"));
    const QString target = m_dir.filePath(QStringLiteral("untrusted/%1/file.bin").arg(QTest::currentDataTag()));
    setUpdateCaFile(pem);
    QString error;
    if (toFile) {
        QVERIFY(!fetchInto(m_server.httpsUrl(QStringLiteral("/hello")), target, &error, CancelToken()));
    } else {
        const HttpGetResult result = httpGet(m_server.httpsUrl(QStringLiteral("/hello")), 3000, 8, CancelToken());
        QVERIFY(!result.ok);
        error = result.error;
    }
    setUpdateCaFile(QString());
    QCOMPARE(error, QStringLiteral("VANTREL_UPDATE_CA: no PEM certificate in %1").arg(pem));
    // The standin would have answered with 200. An empty log shows that the refusal is final and
    // is not worked around by another program.
    QVERIFY(standinLog().isEmpty());
    QVERIFY(!QFileInfo::exists(target));
}

// As in the other test, no display is needed, and the moc output is included because the class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpGet)
#include "tst_httpget.moc"
