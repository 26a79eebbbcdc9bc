/*
 * Exercises the update check at two levels: UpdateCheck::run is called directly where the returned
 * result matters, and a LauncherService is driven where task life, status text, log and throttling
 * matter. The tables describe package roots and server answers as short words and tokens in
 * braces, which the test bodies turn into signed manifests, files and addresses through the
 * inherited m_install and expand(). The service tests share one order: prepare the sources,
 * initialize the service, set the project, request a check by start() or enterRepairMode(), then
 * let waitForCheck() see it end. Outcomes are read from the service and from the log, where a task
 * id ties the lines of one check together.
 */
#include "updatecheckcase.h"

#include "update/tasks/updatecheck.h"
#include "update/trust/filehash.h"

#include <QSignalSpy>
#include <QtTest>

// Where the check takes its manifest from and what each source's failure says, its result, and
// the check as a task: cancelled, throttled, or overtaken by another project.

Q_DECLARE_METATYPE(UpdateOutcome)

using namespace UpdateFlow;

// Qt Test runs the private slots: for a slot X it first calls X_data() to fill the table, then X()
// once per row. A new test has to be declared here, and its table needs the same name with the
// _data suffix.
class TestUpdateCheck : public UpdateCheckCase
{
    Q_OBJECT

private slots:
    void manifestSources_data();
    void manifestSources();
    void cancelDuringCheck_data();
    void cancelDuringCheck();
    void cancelledBeforeStart_data();
    void cancelledBeforeStart();
    void resultState_data();
    void resultState();
    void repairModeThrottle_data();
    void repairModeThrottle();
    void projectChangedDuringCheck();
};

// Where the manifest comes from, which one wins, and what each failure of a source says.
void TestUpdateCheck::manifestSources_data()
{
    // Values are streamed into a row in the order of these columns, and QFETCH finds them by name
    // and type, so a change here has to be repeated in the rows and in manifestSources(). Besides
    // the kinds listed, the test body also handles junk and too-large.
    QTest::addColumn<QStringList>("offline"); // root:kind with kind valid, broken, empty, fifo or none
    QTest::addColumn<QString>("served");      // valid, broken, empty, bom-only or missing
    QTest::addColumn<QString>("envHost");     // VANTREL_UPDATE_HOST; "-" unset
    QTest::addColumn<QString>("settingHost"); // update/server_host
    QTest::addColumn<QString>("caFile");      // VANTREL_UPDATE_CA; "-" unset
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("serverAsked");
    // Searched for in updateSummary() when mode is a banner and in statusText() when it is None,
    // so the same column covers offers and failures.
    QTest::addColumn<QString>("message");     // the offer or the status text must contain it
    QTest::addColumn<QString>("logLine");     // a log line that must be there (prefix)

    // These stay literal text in the table, because the real address belongs to the fixture.
    // {server} is resolved by expand(), while {ca} is compared literally when the CA file is set.
    const QString server = QStringLiteral("{server}");
    const QString ca = QStringLiteral("{ca}");
    const int usb = LauncherState::UsbBanner;
    const int online = LauncherState::OnlineBanner;
    const int none = LauncherState::None;

    // Both sources are valid here, so serverAsked = false is what proves the package wins without
    // the server being contacted.
    QTest::newRow("offline-package-first") << QStringList{"a:valid"} << "valid" << server << "" << ca << usb << false
                                           << "已验证的更新可用（来源：{roots}/a/VantrelrUpdate/manifest.json）。"
                                           << "已读取 U 盘 manifest：{roots}/a/VantrelrUpdate/manifest.json（file_sha256={digest}）";
    // Anyone who can write a volume could freeze updates with junk: a refused manifest is passed over.
    QTest::newRow("offline-rejected-falls-through")
        << QStringList{"a:broken"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    // Remaining roots come before the server: a is refused, b is accepted, and the valid online
    // manifest is never requested.
    QTest::newRow("offline-rejected-next-root-used")
        << QStringList{"a:broken", "b:valid"} << "valid" << server << "" << ca << usb << false
        << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    // The expected log line stops at the opening bracket, so the wording of the parse error is
    // left free.
    QTest::newRow("offline-junk-falls-through")
        << QStringList{"a:junk"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (";
    // Nothing else serves either: the operator still learns why the stick was refused.
    QTest::newRow("offline-rejected-online-missing")
        << QStringList{"a:broken"} << "missing" << server << "" << ca << none << true
        << "（source={roots}/a/VantrelrUpdate/manifest.json）。将继续使用当前版本。\n在线更新不可用（"
        << "U 盘 manifest 被拒绝，尝试下一个来源：{roots}/a/VantrelrUpdate/manifest.json (the signature does not match the manifest (key update.pub); RSA signature verification failed";
    // An empty file counts as unreadable rather than refused, which is why the log line differs
    // from the junk row and has nothing between its brackets.
    QTest::newRow("offline-empty-falls-through")
        << QStringList{"a:empty"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 无法读取，尝试在线更新：{roots}/a/VantrelrUpdate/manifest.json ()";
    // Held to the cap of a fetched manifest: refused unread, the check goes on online.
    QTest::newRow("offline-too-large-falls-through")
        << QStringList{"a:too-large"} << "valid" << server << "" << ca << online << true
        << "已验证的更新可用（来源：{url}）。"
        << "U 盘 manifest 无法读取，尝试在线更新：{roots}/a/VantrelrUpdate/manifest.json (file too large: "
           "{roots}/a/VantrelrUpdate/manifest.json (more than 4194304 bytes))";
    QTest::newRow("later-root-searched") << QStringList{"a:none", "b:valid"} << "valid" << server << "" << ca << usb
                                         << false << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
                                         << "已读取 U 盘 manifest：{roots}/b/VantrelrUpdate/manifest.json";
    // A pipe in place of the manifest would block the check for good; it is no manifest, and the log says so.
    QTest::newRow("fifo-in-root-skipped") << QStringList{"a:fifo", "b:valid"} << "valid" << server << "" << ca << usb
                                          << false << "已验证的更新可用（来源：{roots}/b/VantrelrUpdate/manifest.json）。"
                                          << "offline manifest skipped: not a regular file: "
                                             "{roots}/a/VantrelrUpdate/manifest.json";
    QTest::newRow("online-manifest") << QStringList() << "valid" << server << "" << ca << online << true
                                     << "发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。"
                                     << "已读取在线 manifest：{url}";
    QTest::newRow("online-rejected") << QStringList() << "broken" << server << "" << ca << none << true
                                     << "（source={url}）。将继续使用当前版本。" << "更新被拒绝：the signature does not match the manifest (key update.pub); RSA signature verification failed";
    // The server has a valid manifest ready, so the failure can come from nothing but the missing
    // host, and no request may reach it.
    QTest::newRow("no-server-configured")
        << QStringList() << "valid" << "-" << "" << ca << none << false
        << "在线更新不可用（no update server configured (set update/server_host or VANTREL_UPDATE_HOST)）。"
           "可使用 U 盘更新：VantrelrUpdate/manifest.json。"
        << "在线更新不可用（no update server configured";
    QTest::newRow("host-from-settings") << QStringList() << "valid" << "-" << server << ca << online << true
                                        << "已验证的更新可用（来源：{url}）。" << "已读取在线 manifest：{url}";
    // The two hosts differ so that the row shows which one won: the {url} in the message and the
    // recorded request come from {server}, not from the settings value.
    QTest::newRow("environment-over-settings") << QStringList() << "valid" << server << "{closed}" << ca << online
                                               << true << "已验证的更新可用（来源：{url}）。" << "已读取在线 manifest：{url}";
    // The host is refused before a request is made. The path and query are not stripped to rescue
    // the valid host in front of them.
    QTest::newRow("host-with-path-refused")
        << QStringList() << "valid" << "{server}/other?x=1" << "" << ca << none << false
        << "在线更新不可用（update server host is invalid: {server}/other?x=1 (expected host or host:port)）。"
        << "在线更新不可用（update server host is invalid";
    QTest::newRow("manifest-missing-on-server") << QStringList() << "missing" << server << "" << ca << none << true
                                                << "(HTTP 404) URL: {url}）。可使用 U 盘更新：VantrelrUpdate/manifest.json。"
                                                << "在线更新不可用（";
    // A body of zero bytes is a failed fetch. Compare the next row, where three bytes of byte
    // order mark are fetched successfully and logged as read, but leave no manifest text.
    QTest::newRow("online-manifest-empty") << QStringList() << "empty" << server << "" << ca << none << true
                                           << "在线更新不可用（empty response body (HTTP 200) from {url}）。"
                                           << "在线更新不可用（empty response body";
    QTest::newRow("online-manifest-without-text") << QStringList() << "bom-only" << server << "" << ca << none << true
                                                  << "未找到更新 manifest，将继续使用当前版本。"
                                                  << "已读取在线 manifest：{url}";
    // The host is right and the manifest valid, yet without the site CA the check fails before the
    // server records a request. Only the opening of the message is expected, as the rest is the
    // TLS error text.
    QTest::newRow("site-ca-not-trusted") << QStringList() << "valid" << server << "" << "-" << none << false
                                         << "在线更新不可用（" << "在线更新不可用（";
    // The CA path is a {roots} path to a file that is not created. The check stops with that error
    // instead of going on without the extra CA.
    QTest::newRow("site-ca-file-unreadable")
        << QStringList() << "valid" << server << "" << "{roots}/missing-ca.pem" << none << false
        << "在线更新不可用（VANTREL_UPDATE_CA: unable to read {roots}/missing-ca.pem" << "在线更新不可用（VANTREL_UPDATE_CA";
}

void TestUpdateCheck::manifestSources()
{
    QFETCH(QStringList, offline);
    QFETCH(QString, served);
    QFETCH(QString, envHost);
    QFETCH(QString, settingHost);
    QFETCH(QString, caFile);
    QFETCH(int, mode);
    QFETCH(bool, serverAsked);
    QFETCH(QString, message);
    QFETCH(QString, logLine);

    // The same offer goes to the packages and the server, so the source named in the messages is
    // what tells them apart.
    const QJsonObject offer = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    QStringList roots;
    // Overwritten by each package written, so {digest} in a log line stands for the last one.
    // Entries of kind none or fifo leave it alone.
    QString digest;
    for (const QString &entry : offline) {
        // "a:valid" splits into root "a" and kind "valid".
        const QString root = entry.section(QLatin1Char(':'), 0, 0);
        const QString kind = entry.section(QLatin1Char(':'), 1);
        // Added before the kind is looked at, so a root of kind none is still searched and simply
        // holds no package.
        roots << root;
        if (kind == QLatin1String("none"))
            continue;
        if (kind == QLatin1String("fifo")) {
            // writeOfflinePackage() is used here for the folder it creates and returns. The
            // manifest file it wrote has to go, since a FIFO cannot be created over an existing
            // path.
            const QString manifest = m_install.writeOfflinePackage(root, QByteArray(), {}) + "/manifest.json";
            QFile::remove(manifest);
            // QSKIP returns from the function, which ends this row and leaves the other rows to
            // run.
            if (!TestSupport::hasFifos())
                QSKIP("Windows has no FIFOs");
            QVERIFY(TestSupport::makeFifo(manifest));
            continue;
        }
        // The true passed to sign() for broken yields a manifest whose signature does not match. A
        // kind that matches no branch ends as an empty text, which is how empty works, and also
        // what a misspelt kind would get.
        QByteArray text = kind == QLatin1String("valid") || kind == QLatin1String("too-large") ? m_install.sign(offer)
                        : kind == QLatin1String("broken")                                     ? m_install.sign(offer, true)
                        : kind == QLatin1String("junk")                                       ? QByteArray("\x01junk{")
                                                                                              : QByteArray();
        // Pads a correctly signed manifest with spaces to 4194305 bytes, one more than the cap in
        // the expected log line. A text of 1000 bytes, for instance, gets 4193305 spaces.
        if (kind == QLatin1String("too-large"))
            text.append(QByteArray(4 * 1024 * 1024 + 1 - text.size(), ' '));
        const QString folder = m_install.writeOfflinePackage(root, text, {QStringLiteral("Runtime_Setup.exe")});
        digest = sha256OfFile(folder + QStringLiteral("/manifest.json")).valueOr(QString());
    }
    if (!roots.isEmpty())
        m_install.setRoots(roots);

    // The value missing has no branch: nothing is served, and the server answers the request with
    // the 404 that the manifest-missing-on-server row expects.
    if (served == QLatin1String("valid"))
        m_install.serve(m_install.sign(offer));
    else if (served == QLatin1String("broken"))
        m_install.serve(m_install.sign(offer, true));
    else if (served == QLatin1String("empty"))
        m_install.serve(QByteArray());
    else if (served == QLatin1String("bom-only"))
        m_install.serve(QByteArray("\xEF\xBB\xBF"));

    m_install.setHost(envHost == QLatin1String("-") ? QString() : expand(envHost));
    m_install.setCaFile(caFile == QLatin1String("-")      ? QString()
                        : caFile == QLatin1String("{ca}") ? m_install.server().caCertificatePath()
                                                          : expand(caFile));
    // Done after the sources are set up and before the service exists, so serverAskedSinceClear()
    // speaks for this check alone.
    m_install.clearRequests();

    LauncherService service;
    service.initialize();
    // Written on every row, an empty string included, so a row does not depend on a host left by
    // an earlier one. It has to be in place before start() requests the check.
    SettingsDatabase::instance().setValue(QStringLiteral("update/server_host"), expand(settingHost));
    service.setProjectPath(m_project);
    // A spy records from its construction onwards, so both must exist before start() or the first
    // progress signal could be missed.
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    QSignalSpy suggestions(&service, &LauncherService::updateSuggestionReady);
    service.start();
    QVERIFY(waitForCheck(service));

    QCOMPARE(int(service.updatePromptMode()), mode);
    QCOMPARE(m_install.serverAskedSinceClear(), serverAsked);
    const bool offered = mode != LauncherState::None;
    QCOMPARE(service.isUpdateAvailable(), offered);
    QCOMPARE(service.isUsbUpdate(), mode == LauncherState::UsbBanner);
    const QString shown = offered ? service.updateSummary() : service.statusText();
    QVERIFY2(shown.contains(expand(message)), qPrintable(shown));
    if (offered) {
        // An offer is announced exactly once and moves the service from the countdown into repair
        // mode. Without one the countdown goes on.
        QCOMPARE(suggestions.count(), 1);
        QCOMPARE(service.state(), LauncherState::RepairMode);
    } else {
        QCOMPARE(service.state(), LauncherState::Countdown);
    }

    // The task journal: one start, the progress of the start, the phase line with the outcome.
    const QStringList ids = taskIdsStarted(QStringLiteral("check"));
    // One task covers the whole search, however many roots and sources it went through.
    QCOMPARE(ids.size(), 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(TestSupport::progressTaskOf(progress.first()), ids.first());
    QCOMPARE(TestSupport::progressOf(progress.first()),
             UpdateTaskProgress(UpdateTaskProgress::Phase::Check, UpdateTaskProgress::Detail::FetchManifest));
    const QStringList messages = logMessages();
    // indexOf() with a regular expression returns the first matching list entry or -1. The elapsed
    // time varies from run to run, so it is matched as digits while the id and the outcome are
    // fixed.
    QVERIFY2(messages.indexOf(QRegularExpression(QStringLiteral("^\\[task %1\\] phase=check elapsedMs=\\d+ %2$")
                                                     .arg(ids.first(), offered ? QStringLiteral("found")
                                                                               : QStringLiteral("none"))))
                 >= 0,
             qPrintable(messages.join(QLatin1Char('\n'))));
    // The digest is known only to this function, so it is filled in separately from the tokens
    // expand() resolves.
    const QString expectedLog = expand(logLine).replace(QStringLiteral("{digest}"), digest);
    bool logged = false;
    for (const QString &line : messages)
        logged = logged || line.startsWith(expectedLog);
    QVERIFY2(logged, qPrintable(expectedLog + QStringLiteral("\n--- log:\n") + messages.join(QLatin1Char('\n'))));
}

// Cancelling a running check: it ends as cancelled at the next point it looks at the flag.
void TestUpdateCheck::cancelDuringCheck_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("fromCountdown");

    QTest::newRow("while-fetching-in-repair-mode") << "fetch" << false;
    QTest::newRow("while-fetching-during-countdown") << "fetch" << true;
    QTest::newRow("during-download-fallback") << "fallback" << false;
}

void TestUpdateCheck::cancelDuringCheck()
{
    QFETCH(QString, where);
    QFETCH(bool, fromCountdown);

    const QJsonObject offer = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    if (where == QLatin1String("fetch")) {
        TestResponse hang;
        // The server takes the request and leaves it unanswered, so the check cannot finish before
        // the cancel arrives.
        hang.hang = true;
        m_install.serve(hang);
        m_install.clearRequests();
    } else {
        // The request itself fails at once; the stand-in then delivers a valid manifest, slowly.
        m_install.setHost(m_install.closedHost());
        // These go into the environment of the test process, which a child process inherits when
        // it starts, so they must be set before the check is requested.
        qputenv("STANDIN_EXIT", "200");
        qputenv("STANDIN_BODY", m_install.sign(offer));
        qputenv("STANDIN_SLEEP", "1");
    }

    LauncherService service;
    TestClock clock;
    // Attached before the first check so that its start time already comes from this clock. The
    // later jump of nowMs is measured against that time.
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    if (fromCountdown)
        service.start();
    else
        service.enterRepairMode();
    QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
    if (where == QLatin1String("fetch"))
        QTRY_VERIFY_WITH_TIMEOUT(m_install.serverAskedSinceClear(), 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_install.standinLog()), 5000);

    // Created while the task is already active and before the cancel, so the change back to
    // inactive is sure to be recorded.
    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    service.cancelUpdateTask();
    // cancelUpdateTask() only raises the request, and this interim text is set before it returns.
    // The final text follows when the worker has ended.
    QCOMPARE(service.statusText(), QStringLiteral("正在取消更新任务…"));
    QVERIFY(waitForCheck(service));

    QCOMPARE(service.statusText(), QStringLiteral("更新检查已取消。"));
    QVERIFY(!service.isUpdateAvailable());
    QCOMPARE(service.updatePromptMode(), LauncherState::None);
    // Cancelling does not move the service: it stays in the countdown or in repair mode, wherever
    // the check was requested.
    QCOMPARE(service.state(), fromCountdown ? LauncherState::Countdown : LauncherState::RepairMode);
    QVERIFY(!active.isEmpty());
    QCOMPARE(active.last().first().toBool(), false);

    const QStringList ids = taskIdsStarted(QStringLiteral("check"));
    QCOMPARE(ids.size(), 1);
    const QStringList messages = logMessages();
    const int cancelAt = messages.indexOf(QStringLiteral("[task %1] cancel requested by user").arg(ids.first()));
    const int phaseAt = messages.indexOf(
        QRegularExpression(QStringLiteral("^\\[task %1\\] phase=check elapsedMs=\\d+ none$").arg(ids.first())));
    // The order matters as well as the presence: the cancel is logged first, then the phase line
    // closes the task with the outcome none.
    QVERIFY2(cancelAt >= 0 && phaseAt > cancelAt, qPrintable(messages.join(QLatin1Char('\n'))));

    // A cancelled check found nothing out: the next request, past the throttle, checks again.
    clock.nowMs += 31000;
    if (fromCountdown)
        service.start();
    else
        service.enterRepairMode();
    QTRY_COMPARE_WITH_TIMEOUT(taskIdsStarted(QStringLiteral("check")).size(), 2, 5000);
    // The second check has only to start. It is cancelled and waited for so that the service is
    // not destroyed while a task is running.
    service.cancelUpdateTask();
    QVERIFY(waitForCheck(service));
}

// The flag already raised when the worker looks at it: nothing is fetched and nothing verified.
void TestUpdateCheck::cancelledBeforeStart_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("message");

    // The flag is noticed at different steps. Online, the fetch gives up and its reason,
    // cancelled, appears inside the usual online failure text. With a package, the check stops
    // before verification and gives the plain cancel text. The outcome is Cancelled in both.
    QTest::newRow("before-online-fetch") << false
                                         << "在线更新不可用（cancelled）。可使用 U 盘更新：VantrelrUpdate/manifest.json。";
    QTest::newRow("offline-before-verification") << true << "更新检查已取消。";
}

void TestUpdateCheck::cancelledBeforeStart()
{
    QFETCH(bool, offline);
    QFETCH(QString, message);

    const QByteArray text = m_install.sign(merged(FlowInstallation::baseManifest(), object(kRuntime150)));
    m_install.serve(text);
    if (offline) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), text, {QStringLiteral("Runtime_Setup.exe")});
        m_install.setRoots({QStringLiteral("usb")});
    }
    m_install.clearRequests();

    const CancelToken cancel;
    // Raised before run() is called. There is no service here, and run() hands back its result
    // directly, so no timing is involved.
    cancel.requestCancel();
    const UpdateCheckResult result = UpdateCheck::run(m_install.installation(), m_project, m_install.serverHost(),
                                                      ManifestFreshness(), cancel, UpdateTaskLink::logSink());

    QCOMPARE(result.outcome, UpdateOutcome::Cancelled);
    QVERIFY(!result.hasUpdate);
    QCOMPARE(result.message, message);
    QVERIFY(result.state.manifestText.isEmpty());
    // A valid manifest was ready on the server, so a recorded request would mean the flag was
    // looked at too late.
    QVERIFY(!m_install.serverAskedSinceClear());
}

// The result carries the manifest only when one was accepted, whether or not it offers anything.
void TestUpdateCheck::resultState_data()
{
    QTest::addColumn<QString>("offline"); // valid, broken or none
    QTest::addColumn<QString>("served");  // valid, broken or missing
    QTest::addColumn<QByteArray>("extra"); // manifest members over the base manifest
    QTest::addColumn<bool>("hasUpdate");
    // Three more expectations are derived from this column: whether the state holds manifest text,
    // whether its runtime part is filled, and whether it came from a package.
    QTest::addColumn<QString>("source");  // the state's source; empty for the empty state
    QTest::addColumn<UpdateOutcome>("outcome");

    const QByteArray offer(kRuntime150);
    // Version 1.4.0 is no step up for the installation under test. The manifest is accepted and
    // fills the state, while hasUpdate stays false.
    const QByteArray nothingNewer(R"({"runtime":{"version":"1.4.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})");
    QTest::newRow("offline-offer") << "valid" << "missing" << offer << true
                                   << "{roots}/usb/VantrelrUpdate/manifest.json" << UpdateOutcome::Ok;
    QTest::newRow("offline-nothing-newer") << "valid" << "missing" << nothingNewer << false
                                           << "{roots}/usb/VantrelrUpdate/manifest.json" << UpdateOutcome::Ok;
    // With the package refused and the server without a manifest, the outcome is that of the last
    // source tried, Network. Verify appears below, where the refused manifest is the online one.
    QTest::newRow("offline-rejected") << "broken" << "missing" << offer << false << "" << UpdateOutcome::Network;
    QTest::newRow("offline-rejected-online-offer") << "broken" << "valid" << offer << true << "{url}" << UpdateOutcome::Ok;
    QTest::newRow("online-offer") << "none" << "valid" << offer << true << "{url}" << UpdateOutcome::Ok;
    QTest::newRow("online-rejected") << "none" << "broken" << offer << false << "" << UpdateOutcome::Verify;
    QTest::newRow("online-unavailable") << "none" << "missing" << offer << false << "" << UpdateOutcome::Network;
}

void TestUpdateCheck::resultState()
{
    QFETCH(QString, offline);
    QFETCH(QString, served);
    QFETCH(QByteArray, extra);
    QFETCH(bool, hasUpdate);
    QFETCH(QString, source);
    QFETCH(UpdateOutcome, outcome);

    const QJsonObject manifest = merged(FlowInstallation::baseManifest(), object(extra));
    if (offline != QLatin1String("none")) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest, offline == QLatin1String("broken")),
                                      {QStringLiteral("Runtime_Setup.exe")});
        m_install.setRoots({QStringLiteral("usb")});
    }
    if (served != QLatin1String("missing"))
        m_install.serve(m_install.sign(manifest, served == QLatin1String("broken")));

    const UpdateCheckResult result = UpdateCheck::run(m_install.installation(), m_project, m_install.serverHost(),
                                                      ManifestFreshness(), CancelToken(), UpdateTaskLink::logSink());

    QCOMPARE(result.hasUpdate, hasUpdate);
    QCOMPARE(result.outcome, outcome);
    QVERIFY(!result.message.isEmpty());
    QCOMPARE(result.state.source, expand(source));
    QCOMPARE(result.state.manifestText.isEmpty(), source.isEmpty());
    // Tested on the raw column value, before expansion: a source starting with {roots} is a
    // package, while {url} and the empty state are not.
    QCOMPARE(result.state.fromUsb, source.startsWith(QStringLiteral("{roots}")));
    QCOMPARE(result.state.runtime.isEmpty(), source.isEmpty());
}

// Repair mode asks again only when the last check started 30 s ago or more; the countdown's
// request is never held back.
void TestUpdateCheck::repairModeThrottle_data()
{
    QTest::addColumn<qint64>("sinceLastStartMs");
    QTest::addColumn<bool>("viaRepairMode");
    QTest::addColumn<bool>("checksAgain");

    // The window is 30000 ms and its end is open: 29000 is held back, exactly 30000 is let
    // through. The countdown row asks after 1000 ms, well inside the window, and still gets a
    // check.
    QTest::newRow("repair-mode-within-window") << qint64(29000) << true << false;
    QTest::newRow("repair-mode-after-window") << qint64(30000) << true << true;
    QTest::newRow("countdown-within-window") << qint64(1000) << false << true;
}

void TestUpdateCheck::repairModeThrottle()
{
    QFETCH(qint64, sinceLastStartMs);
    QFETCH(bool, viaRepairMode);
    QFETCH(bool, checksAgain);

    TestResponse hang;
    // The first check is meant to be cancelled. It leaves a start time for the throttle to measure
    // from, but no offer, so an offer seen later must come from the second check.
    hang.hang = true;
    m_install.serve(hang);
    m_install.clearRequests();

    LauncherService service;
    TestClock clock;
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_install.serverAskedSinceClear(), 5000);
    service.cancelUpdateTask();
    QVERIFY(waitForCheck(service));
    QCOMPARE(service.state(), LauncherState::Countdown);

    // The next answer is an offer, so a second check would end with a banner.
    m_install.serve(m_install.sign(merged(FlowInstallation::baseManifest(), object(kRuntime150))));
    // The first check started at the old nowMs and the clock moves only by this step, which makes
    // the exact 30000 ms edge testable.
    clock.nowMs += sinceLastStartMs;
    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    if (viaRepairMode)
        service.enterRepairMode();
    else
        service.start();
    if (checksAgain) {
        // wait() needs a signal that arrives after this line, so it relies on the task being
        // started from the event loop and not inside the call above.
        QVERIFY(active.wait(5000));
        QVERIFY(waitForCheck(service));
    } else {
        // The request had its turn (the throttle logs it) and started no task.
        QTRY_VERIFY_WITH_TIMEOUT(logMessages().contains(QStringLiteral("修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。")),
                                 5000);
        QVERIFY(!service.isUpdateTaskActive());
        QVERIFY(active.isEmpty());
    }

    const QString throttled = QStringLiteral("修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。");
    // The count includes the cancelled first check, so a throttled request leaves it at 1.
    QCOMPARE(taskIdsStarted(QStringLiteral("check")).size(), checksAgain ? 2 : 1);
    QCOMPARE(logMessages().contains(throttled), !checksAgain);
    QCOMPARE(service.isUpdateAvailable(), checksAgain);
}

// A check that ends after another project was chosen evaluated the old one: its offer is not
// taken over, and the next request checks the chosen project.
void TestUpdateCheck::projectChangedDuringCheck()
{
    QJsonObject manifest = merged(FlowInstallation::baseManifest(), object(kRuntime150));
    // The manifest offers a runtime and a project record at once, so a dropped result can be
    // checked for both parts.
    manifest.insert(QStringLiteral("projects"), QJsonArray{demoRecord(QStringLiteral("1.0.3"))});
    TestResponse slow;
    slow.body = m_install.sign(manifest);
    // The half second keeps the first check running long enough for the project to be switched
    // under it.
    slow.delayMs = 500;
    m_install.serve(slow);
    const QString other = FlowInstallation::writeProject(QStringLiteral("LineB"), QStringLiteral("LineB.yslib"),
                                                     QStringLiteral("LineB"), QStringLiteral("1.0.0"));

    LauncherService service;
    TestClock clock;
    clock.attach(service);
    service.initialize();
    service.setProjectPath(m_project);
    service.enterRepairMode();
    // The switch must come after the task has started, otherwise the check could begin with the
    // new project and nothing would be dropped.
    QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
    service.setProjectPath(other);
    QVERIFY(waitForCheck(service));

    // The runtime offer does not depend on the project, yet it is gone too: the result is dropped
    // as a whole.
    QVERIFY(!service.isUpdateAvailable());
    QCOMPARE(service.updatePromptMode(), LauncherState::None);
    QVERIFY(!service.availableUpdateItems().project.available);
    QVERIFY2(logMessages().contains(QStringLiteral("Update check result for %1 dropped: project changed to %2")
                                        .arg(m_project, other)),
             qPrintable(logText()));

    // The next request checks the chosen project, and its result is taken over this time.
    clock.nowMs += 31000;
    service.enterRepairMode();
    QTRY_COMPARE_WITH_TIMEOUT(taskIdsStarted(QStringLiteral("check")).size(), 2, 5000);
    QVERIFY(waitForCheck(service));
    // Still the single line from the first check, so the second result was not dropped. The only
    // project record in the manifest brings nothing for LineB, hence no project update.
    QCOMPARE(logMessages().filter(QStringLiteral("Update check result for ")).size(), 1);
    QVERIFY(!service.availableUpdateItems().project.available);
}

// Creates a QCoreApplication, so the tests have an event loop for signals and timers but need no
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
