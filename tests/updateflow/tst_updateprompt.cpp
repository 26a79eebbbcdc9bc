/*
 * Drives a LauncherService from its first update check to the point where an offer is shown,
 * skipped, postponed, applied or refused, and compares prompt mode, state, status text, settings
 * and log on the way. A test first puts a signed manifest on the fixture's server or into an
 * offline folder, then builds the controller, because the check reads whatever is there when it
 * runs. A restart is played by letting one controller go out of scope and building another in the
 * same test, so that only stored settings carry over. The fixture is reset before each data row,
 * which keeps a skipped offer in one row from silencing the next.
 */
#include "updateflowfixture.h"

#include "update/trust/updatemanifest.h"

#include <QSignalSpy>
#include <QtTest>

using namespace UpdateFlow;

namespace {

// The digest has the 64 characters of a SHA-256 in hex but is not computed from a package. Such
// records suit tests that stop at the offer or expect the installation to fail.
QJsonObject component(const QString &version, const QString &setupUrl)
{
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("setupUrl"), setupUrl},
                       {QStringLiteral("setupSha256"), QString(64, QLatin1Char('0'))}};
}

// The version also names the zip, so "1.0.3" gives pkg/demo_1.0.3.zip. That path is repeated in
// kPackageFiles and in the server responses of applyStartsOneTask(), and the project name must
// stay the one that init() writes.
QJsonObject projectRecord(const QString &version)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("demo")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("zipUrl"), QStringLiteral("pkg/demo_%1.zip").arg(version)},
                       {QStringLiteral("zipSha256"), QString(64, QLatin1Char('0'))}};
}

// The offer most tests start from: the demo project and three components.
QJsonObject firstOffer()
{
    QJsonObject manifest = FlowInstallation::baseManifest();
    manifest.insert(QStringLiteral("projects"), QJsonArray{projectRecord(QStringLiteral("1.0.3"))});
    // The base installation has 1.4.0 of these three components, as the texts in
    // availableItems_data() show, so each version here counts as an update. Python tools are left
    // out on purpose: one row adds them as a new component and another expects them to be
    // unavailable.
    manifest.insert(QStringLiteral("runtime"), component(QStringLiteral("2.1.0"), QStringLiteral("pkg/Runtime_Setup.exe")));
    manifest.insert(QStringLiteral("launcher"), component(QStringLiteral("1.5.0"), QStringLiteral("pkg/Launcher_Setup.exe")));
    manifest.insert(QStringLiteral("editor"), component(QStringLiteral("1.5.0"), QStringLiteral("pkg/Editor_Setup.exe")));
    return manifest;
}

// These paths repeat the zipUrl and setupUrl values of firstOffer(), relative to the manifest.
// Change both together, or the offline package no longer holds the files its manifest names.
const QStringList kPackageFiles{QStringLiteral("pkg/demo_1.0.3.zip"), QStringLiteral("pkg/Runtime_Setup.exe"),
                                QStringLiteral("pkg/Launcher_Setup.exe"), QStringLiteral("pkg/Editor_Setup.exe")};

} // namespace

// Qt Test runs the private slots as tests, calls init() before each data row and takes the rows
// from the matching _data slot. checkOnce() stands under plain private so that it is not run as a
// test itself.
class TestUpdatePrompt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void skippedOffer_data();
    void skippedOffer();
    void skipAndRemindNeedAnOnlineOffer_data();
    void skipAndRemindNeedAnOnlineOffer();
    void remindLater();
    void launchNowDuringCheck_data();
    void launchNowDuringCheck();
    void applyRefused_data();
    void applyRefused();
    void applyStartsOneTask_data();
    void applyStartsOneTask();
    void availableItems_data();
    void availableItems();
    void cachedManifestEvaluatedAgain();

private:
    // A controller on the demo project whose first check has ended.
    void checkOnce(LauncherService &service);

    // Set up once for the whole run and reset by init(); its server, offline roots and installed
    // versions are what a controller finds when it starts.
    FlowInstallation m_install;
    // Path handed to setProjectPath(), written anew for each row because a test may change the
    // project on disk.
    QString m_project;
};

// A failure here makes Qt Test skip the test functions, so they can rely on a working
// installation.
void TestUpdatePrompt::initTestCase()
{
    QString error;
    QVERIFY2(m_install.setUp(&error), qPrintable(error));
}

void TestUpdatePrompt::init()
{
    m_install.reset();
    // The project must be written after the reset. Its version 1.0.2 lies one step below the 1.0.3
    // that projectRecord() usually offers, which makes the project record count as an update.
    m_project = FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"),
                                           QStringLiteral("demo"), QStringLiteral("1.0.2"));
    FlowInstallation::setInstalledVersions(FlowInstallation::kBaseVersions);
}

// The project path is set before start() so that the check already knows which project record
// applies. A failed QVERIFY returns from this helper only: the test is marked as failed, but the
// calling function runs on.
void TestUpdatePrompt::checkOnce(LauncherService &service)
{
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    QVERIFY(waitForCheck(service));
}

// Skipping an online offer holds across restarts for exactly that offer.
void TestUpdatePrompt::skippedOffer_data()
{
    QTest::addColumn<QByteArray>("change"); // manifest members changed for the next start
    QTest::addColumn<bool>("offline");      // the next start finds the manifest in an offline folder
    QTest::addColumn<int>("mode");

    QTest::newRow("same-offer-only-badge") << QByteArray() << false << int(LauncherState::BadgeOnly);
    // Raises the runtime from 2.1.0 to 2.2.0, which is enough to make the offer differ from the
    // skipped one although the other entries stay the same.
    QTest::newRow("newer-runtime-banner-again")
        << QByteArray(R"({"runtime":{"version":"2.2.0","setupUrl":"pkg/Runtime_Setup.exe","setupSha256":"00"}})") << false
        << int(LauncherState::OnlineBanner);
    // No version of the first offer changes here; the offer differs only because it has gained a
    // component.
    QTest::newRow("another-component-banner-again")
        << QByteArray(R"({"pythonTools":{"version":"3.1.0","setupUrl":"pkg/P.exe","setupSha256":"00"}})") << false
        << int(LauncherState::OnlineBanner);
    QTest::newRow("newer-project-banner-again")
        << QByteArray(R"({"projects":[{"name":"demo","version":"1.0.4","zipUrl":"d.zip","zipSha256":"00"}]})") << false
        << int(LauncherState::OnlineBanner);
    // The content equals the skipped offer, so this row shows that a skip does not carry over to
    // the same versions found offline.
    QTest::newRow("offline-offer-always-banner") << QByteArray() << true << int(LauncherState::UsbBanner);
}

// Skips the offer with a first controller and then starts a second one on the next manifest. The
// inner block ends the first controller before the second exists, so the skip can reach it through
// the stored settings only.
void TestUpdatePrompt::skippedOffer()
{
    QFETCH(QByteArray, change);
    QFETCH(bool, offline);
    QFETCH(int, mode);

    m_install.serve(m_install.sign(firstOffer()));
    {
        LauncherService service;
        checkOnce(service);
        QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
        QVERIFY(service.hasUpdateBadge());
        QCOMPARE(service.state(), LauncherState::RepairMode);

        QSignalSpy prompts(&service, &LauncherService::updatePromptChanged);
        // The stored time has whole seconds. A skip at 12:00:05.7 is stored as 12:00:05, which
        // would lie before a start taken at 12:00:05.3; going back one second to 12:00:04.3 keeps
        // the comparison below valid.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        service.skipThisOnlineVersion();
        QCOMPARE(service.updatePromptMode(), LauncherState::BadgeOnly);
        // Announced once, and once more by the status refresh of the resumed countdown.
        QVERIFY(!prompts.isEmpty());
        for (const QVariantList &emitted : qAsConst(prompts))
            QCOMPARE(emitted.first().value<LauncherState::UpdatePromptMode>(), LauncherState::BadgeOnly);
        QCOMPARE(service.statusText(), QStringLiteral("已跳过此在线版本提示。可通过「有更新」再次打开更新。"));
        QCOMPARE(service.state(), LauncherState::Countdown); // the paused countdown goes on

        // The entries are in alphabetical order, unlike the component list in the log line below,
        // and the project entry carries its name as well as its version. launchNowDuringCheck()
        // stores the same text, so a change of the format or of firstOffer() has to be made in
        // both places.
        const QString fingerprint = QStringLiteral("editor:1.5.0|launcher:1.5.0|project:demo:1.0.3|runtime:2.1.0");
        SettingsDatabase &settings = SettingsDatabase::instance();
        QCOMPARE(settings.value(QStringLiteral("update/online_skipped_version_fingerprint")), fingerprint);
        const QString at = settings.value(QStringLiteral("update/online_skipped_at"));
        // The pattern pins the stored form to UTC with a trailing Z and no fraction; parsing alone
        // would also accept other ISO forms.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(at).hasMatch(),
                 qPrintable(at));
        QVERIFY(QDateTime::fromString(at, Qt::ISODate) >= before);
        QVERIFY(logMessages().contains(QStringLiteral("Online update skipped fingerprint=%1 components=[project:1.0.3, "
                                                      "runtime:2.1.0, editor:1.5.0, launcher:1.5.0] source=%2")
                                           .arg(fingerprint, m_install.manifestUrl())));
    }

    // The next start of the launcher.
    const QJsonObject next = merged(firstOffer(), object(change));
    m_install.serve(m_install.sign(next));
    // The server goes on offering the same manifest, so in this row both sources have an update
    // and the expected UsbBanner shows that the offline one wins.
    if (offline) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(next), kPackageFiles);
        m_install.setRoots({QStringLiteral("usb")});
    }
    LauncherService service;
    checkOnce(service);
    QCOMPARE(int(service.updatePromptMode()), mode);
    QVERIFY(service.isUpdateAvailable());
    // The badge belongs to online offers and is expected even while their banner is up; an offline
    // offer has the banner alone.
    QCOMPARE(service.hasUpdateBadge(), !offline);
    const bool banner = mode != LauncherState::BadgeOnly;
    QCOMPARE(service.state(), banner ? LauncherState::RepairMode : LauncherState::Countdown);
    // A banner holds the countdown; the badge lets it run on.
    service.setCountdownSecondMs(20);
    // With a second shortened to 20 ms, 200 ms leave room for ten ticks, enough to show that a
    // held countdown stays still. Where ticks are expected, 1000 ms leave slack for a slow
    // machine.
    QCOMPARE(TestSupport::countdownTicks(service, banner ? 200 : 1000), !banner);
}

// Skip is for online offers only; neither skip nor remind does anything without an offer.
void TestUpdatePrompt::skipAndRemindNeedAnOnlineOffer_data()
{
    QTest::addColumn<QString>("offer"); // none, offline
    QTest::addColumn<QString>("action");

    QTest::newRow("skip-offline-offer") << "offline" << "skip";
    QTest::newRow("skip-without-offer") << "none" << "skip";
    QTest::newRow("remind-without-offer") << "none" << "remind";
}

// Takes mode, status and state after the check and expects them unchanged after the action. Fixed
// values would not do, since the offline row starts from a different prompt than the rows without
// an offer.
void TestUpdatePrompt::skipAndRemindNeedAnOnlineOffer()
{
    QFETCH(QString, offer);
    QFETCH(QString, action);

    if (offer == QLatin1String("offline")) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(firstOffer()), kPackageFiles);
        m_install.setRoots({QStringLiteral("usb")});
    }
    LauncherService service;
    checkOnce(service);
    const LauncherState::UpdatePromptMode mode = service.updatePromptMode();
    const QString status = service.statusText();
    const LauncherState::State state = service.state();
    // Created after the check, so the prompt changes of the check itself are not counted.
    QSignalSpy prompts(&service, &LauncherService::updatePromptChanged);

    if (action == QLatin1String("skip"))
        service.skipThisOnlineVersion();
    else
        service.remindUpdateLater();

    QCOMPARE(service.updatePromptMode(), mode);
    QCOMPARE(service.statusText(), status);
    QCOMPARE(service.state(), state);
    QCOMPARE(prompts.count(), 0);
    // A stored fingerprint would have no visible effect in this run but could silence a later
    // online offer, so the setting is checked as well as the prompt.
    QVERIFY(SettingsDatabase::instance().value(QStringLiteral("update/online_skipped_version_fingerprint")).isEmpty());
    for (const QString &line : logMessages())
        QVERIFY2(!line.startsWith(QStringLiteral("Online update skipped")), qPrintable(line));
}

// Remind later: the countdown goes on from where it stopped, and the next start prompts again.
void TestUpdatePrompt::remindLater()
{
    m_install.serve(m_install.sign(firstOffer()));
    {
        LauncherService service;
        checkOnce(service);
        QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
        // Stretches a countdown second to ten minutes, so no tick can fall between reading the
        // remaining seconds and comparing them after the resume.
        service.setCountdownSecondMs(600000);
        const int paused = service.secondsRemaining();
        // With nothing left there would be no countdown to resume, and the comparisons below would
        // prove nothing.
        QVERIFY(paused >= 1);

        QSignalSpy prompts(&service, &LauncherService::updatePromptChanged);
        QSignalSpy countdown(&service, &LauncherService::countdownChanged);
        service.remindUpdateLater();
        QCOMPARE(service.updatePromptMode(), LauncherState::BadgeOnly);
        QVERIFY(!prompts.isEmpty());
        for (const QVariantList &emitted : qAsConst(prompts))
            QCOMPARE(emitted.first().value<LauncherState::UpdatePromptMode>(), LauncherState::BadgeOnly);
        QCOMPARE(service.state(), LauncherState::Countdown);
        QCOMPARE(service.secondsRemaining(), paused);
        QVERIFY(!countdown.isEmpty());
        // The first announced value is the paused one: the countdown continues instead of starting
        // over from its full length.
        QCOMPARE(countdown.first().first().toInt(), paused);
        QVERIFY(service.hasUpdateBadge());

        // Later re-evaluations of the same offer keep the badge.
        service.refreshStatus();
        QCOMPARE(service.updatePromptMode(), LauncherState::BadgeOnly);
        // And the countdown runs again: its (shortened) seconds tick.
        service.setCountdownSecondMs(20);
        QVERIFY(TestSupport::countdownTicks(service, 1000));
    }
    // This is the difference from skipping: nothing is stored, so the second controller below,
    // which shares the settings, shows the banner again for the same offer.
    QVERIFY(SettingsDatabase::instance().value(QStringLiteral("update/online_skipped_version_fingerprint")).isEmpty());

    LauncherService service;
    checkOnce(service);
    QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
}

// Launch now while the first check runs: the launch waits for the check and goes ahead unless a
// banner is to be shown.
void TestUpdatePrompt::launchNowDuringCheck_data()
{
    QTest::addColumn<QString>("offer");   // none, skipped or new
    QTest::addColumn<bool>("fromRepair"); // launch from repair mode before any check ran
    QTest::addColumn<bool>("launched");

    QTest::newRow("no-offer-launches") << "none" << false << true;
    QTest::newRow("skipped-offer-launches") << "skipped" << false << true;
    QTest::newRow("new-offer-waits-for-operator") << "new" << false << false;
    QTest::newRow("from-repair-mode-checks-first") << "none" << true << true;
    QTest::newRow("from-repair-mode-offer-waits") << "new" << true << false;
}

// Holds the check open with a slow response, asks for the launch meanwhile, and then follows what
// the end of the check makes of it. The launch shows in two ways: by the file the fake target
// writes and by the states the controller passes through.
void TestUpdatePrompt::launchNowDuringCheck()
{
    QFETCH(QString, offer);
    QFETCH(bool, fromRepair);
    QFETCH(bool, launched);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString record = out.filePath(QStringLiteral("target.txt"));
    // The fake target learns from the environment where to write its record. The existence of that
    // file is the proof that it ran, so the variable has to be set before any launch.
    qputenv("FAKE_TARGET_OUT", QFile::encodeName(record));
    qputenv("FAKE_TARGET_END", "sleep");
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    TestSupport::writeCorePlugin(true);

    TestResponse response;
    // The delay keeps the check running long enough for launchNow() to arrive in the middle of it;
    // with an immediate answer the check could end first and the waiting would go untested.
    response.delayMs = 600;
    if (offer == QLatin1String("none")) {
        // A missing manifest ends the check without an offer, which must not block the launch.
        response.status = 404;
        response.reason = "Not Found";
        response.body = "none";
    } else {
        response.body = m_install.sign(firstOffer());
    }
    m_install.serve(response);
    if (offer == QLatin1String("skipped")) {
        // Stores what skipThisOnlineVersion() would have written for firstOffer(). The text must
        // match that offer exactly, otherwise the banner comes up and holds the launch.
        SettingsDatabase::instance().setValue(QStringLiteral("update/online_skipped_version_fingerprint"),
                                              QStringLiteral("editor:1.5.0|launcher:1.5.0|project:demo:1.0.3|runtime:2.1.0"));
    }

    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    // Connected before anything starts, because Launch is a passing state that polling state()
    // could miss.
    QSignalSpy states(&service, &LauncherService::stateChanged);
    if (fromRepair) {
        // A check that was cancelled moments ago throttles repair mode's own, so launch-now is the
        // one that starts the next.
        service.enterRepairMode();
        QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
        service.cancelUpdateTask();
        QVERIFY(waitForCheck(service));
        service.enterRepairMode();
        // Waits for the log line saying that repair mode's check was dropped as too soon after the
        // previous one (a 30 second window). From then on no check is pending, so a task that
        // appears after launchNow() must be its own.
        QTRY_VERIFY_WITH_TIMEOUT(logMessages().contains(QStringLiteral("修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。")),
                                 5000);
        QVERIFY(!service.isUpdateTaskActive());
        service.launchNow();
        QVERIFY(service.isUpdateTaskActive());
        // Two checks in all: the cancelled one and the one launchNow() started. The throttled
        // attempt in between adds none.
        QCOMPARE(taskIdsStarted(QStringLiteral("check")).size(), 2);
    } else {
        service.start();
        QTRY_VERIFY_WITH_TIMEOUT(service.isUpdateTaskActive(), 5000);
        service.launchNow();
        QCOMPARE(service.statusText(), QStringLiteral("正在检查更新，请稍候…"));
    }
    QCOMPARE(service.state(), fromRepair ? LauncherState::UpdateCheck : LauncherState::Precheck);
    // The request alone must not start the target while the check is still undecided.
    QVERIFY(!QFileInfo::exists(record));

    QTRY_VERIFY_WITH_TIMEOUT(!service.isUpdateTaskActive(), 10000);
    // The launch goes on after the check task has ended, so these rows poll for the result. A held
    // launch has nothing more to wait for and is compared at once.
    if (launched) {
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), LauncherState::Monitor, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 5000);
    } else {
        QCOMPARE(service.state(), LauncherState::RepairMode);
        QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
        QVERIFY(!QFileInfo::exists(record));
    }
    // The controller has taken over the check's end, where a waiting launch starts at once: the
    // state it passes through says whether it did.
    bool passedLaunch = false;
    for (const QList<QVariant> &arguments : qAsConst(states))
        passedLaunch = passedLaunch || arguments.at(0).value<LauncherState::State>() == LauncherState::Launch;
    QCOMPARE(passedLaunch, launched);
    TestSupport::removeFakeTargets();
}

// Requests that cannot be served are answered at once and start nothing.
void TestUpdatePrompt::applyRefused_data()
{
    QTest::addColumn<bool>("offer");
    QTest::addColumn<bool>("taskRunning");
    QTest::addColumn<bool>("selectProject");
    QTest::addColumn<bool>("selectComponents");
    QTest::addColumn<QString>("answer"); // applyUpdateFinished text; empty when only the status says it
    QTest::addColumn<QString>("status");

    QTest::newRow("no-verified-update") << false << false << true << true << "当前没有可应用的已验证更新。" << "";
    // Two reasons for refusal apply here, a missing offer and a running task. The expected text
    // shows that the missing offer is tested first.
    QTest::newRow("no-verified-update-comes-first") << false << true << true << true
                                                    << "当前没有可应用的已验证更新。" << "";
    QTest::newRow("task-already-running") << true << true << true << true << "" << "更新任务正在进行中...";
    QTest::newRow("nothing-selected") << true << false << false << false << "未选择任何更新内容。" << "";
    QTest::newRow("project-not-offered") << true << false << true << false
                                         << "项目更新不可用：manifest 未提供可更新的项目记录。" << "";
}

// Brings the controller into the row's situation, notes state, status and started tasks, sends one
// request and expects no further task. A refusal arrives through applyUpdateFinished, except for a
// running task, which is reported in the status text only.
void TestUpdatePrompt::applyRefused()
{
    QFETCH(bool, offer);
    QFETCH(bool, taskRunning);
    QFETCH(bool, selectProject);
    QFETCH(bool, selectComponents);
    QFETCH(QString, answer);
    QFETCH(QString, status);

    // The offer has components only, so a selected project is not available.
    QJsonObject manifest = firstOffer();
    manifest.remove(QStringLiteral("projects"));
    if (offer)
        m_install.serve(m_install.sign(manifest));
    // The check is real unless it is the task under way; an apply or setup stays with the test.
    FakeTaskStarter tasks;
    // Only the row without an offer but with a task gives false || !true, that is false. Its check
    // is then held back by the starter and is itself the running task, with no offer known yet. In
    // the other rows the check must really run, to find the offer or to end without one.
    tasks.poolChecks = offer || !taskRunning;
    // The starter is declared before the controller, so it is destroyed after it and is still
    // there when the controller goes.
    LauncherService service(tasks);
    if (tasks.poolChecks) {
        checkOnce(service);
    } else {
        service.initialize();
        service.setProjectPath(m_project);
        service.start();
        QTRY_COMPARE(tasks.checks.size(), 1);
    }
    QCOMPARE(service.isUpdateAvailable(), offer);
    // An offer is only known once the check has ended, so here the running task has to be another
    // one: a component setup that the starter holds back.
    if (taskRunning && offer) {
        // The operator's first request is under way.
        service.setUpdateSelection(TestSupport::selectionOf(false, true));
        service.applySelectedUpdates();
        QCOMPARE(tasks.setups.size(), 1);
    }
    QCOMPARE(service.isUpdateTaskActive(), taskRunning);
    const LauncherState::State state = service.state();
    // The row with an offer and a running task has already requested a setup, so the later
    // comparison is with this count and not with zero.
    const int setupsBefore = taskIdsStarted(QStringLiteral("setup")).size();

    UpdateSelection selection;
    selection.project = selectProject;
    selection.runtime = selection.launcher = selection.editor = selection.pythonTools = selectComponents;
    service.setUpdateSelection(selection);
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    const QString statusBefore = service.statusText();
    QString logAtAnswer;
    // Copies the log at the moment of the signal. The comparison below thus shows that the reason
    // was logged before the answer was announced, not merely at some time before the test ended.
    connect(&service, &LauncherService::applyUpdateFinished, this, [&] { logAtAnswer = logText(); });

    service.applySelectedUpdates();

    if (answer.isEmpty()) {
        QCOMPARE(finished.count(), 0);
        QCOMPARE(service.statusText(), status);
    } else {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first(), (QVariantList{false, answer}));
        QCOMPARE(service.updateRequestOutcome(), UpdateOutcome::Refused);
        // The refusal reaches the caller through the signal and leaves the status line as it was.
        QCOMPARE(service.statusText(), statusBefore);
        QVERIFY2(logAtAnswer.contains(answer), qPrintable(logAtAnswer));
    }
    QCOMPARE(service.state(), state);
    QVERIFY(taskIdsStarted(QStringLiteral("apply")).isEmpty());
    QCOMPARE(taskIdsStarted(QStringLiteral("setup")).size(), setupsBefore);
    QVERIFY(tasks.applies.isEmpty());
    // The one setup allowed here is the operator's first request from above; the refused request
    // must not add a second.
    QCOMPARE(tasks.setups.size(), taskRunning && offer ? 1 : 0);
    tasks.finishPending();
}

// A served request starts exactly one task: the project apply when the project is chosen (the
// installers wait for it), the component setup otherwise.
void TestUpdatePrompt::applyStartsOneTask_data()
{
    QTest::addColumn<bool>("selectProject");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<UpdateTaskProgress>("firstProgress");
    QTest::addColumn<bool>("success");               // of the final applyUpdateFinished

    // A failed project apply ends the task; a failed installer is only reported.
    QTest::newRow("project-and-runtime") << true << "apply"
                                         << UpdateTaskProgress(UpdateTaskProgress::Phase::Check,
                                                               UpdateTaskProgress::Detail::VerifyManifest)
                                         << false;
    QTest::newRow("runtime-only") << false << "setup"
                                  << UpdateTaskProgress(UpdateTaskProgress::Phase::Setup,
                                                        UpdateTaskProgress::Detail::SetupPrepare)
                                  << true;
}

// Checks what is in place as soon as applySelectedUpdates() returns, sends a second request while
// the task runs, and then lets the task fail over the network. That one finished signal arrives in
// total also shows that the second request produced no answer of its own.
void TestUpdatePrompt::applyStartsOneTask()
{
    QFETCH(bool, selectProject);
    QFETCH(QString, kind);
    QFETCH(UpdateTaskProgress, firstProgress);
    QFETCH(bool, success);

    // The packages on the server have other hashes than the manifest says, so every task fails
    // after it started; what matters here is what it started.
    TestResponse package;
    package.body = "not the package the manifest names";
    m_install.server().setResponse(QStringLiteral("/Vantrelr/Update/pkg/demo_1.0.3.zip"), package);
    m_install.server().setResponse(QStringLiteral("/Vantrelr/Update/pkg/Runtime_Setup.exe"), package);
    m_install.serve(m_install.sign(firstOffer()));
    LauncherService service;
    checkOnce(service);
    QVERIFY(service.isUpdateAvailable());

    UpdateSelection selection;
    selection.project = selectProject;
    // The runtime is not assigned, so both rows depend on UpdateSelection starting with it
    // switched on.
    selection.launcher = selection.editor = selection.pythonTools = false;
    service.setUpdateSelection(selection);
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    // Forgets the requests made by the check, so that the paths read at the end belong to the
    // apply or setup task alone.
    m_install.clearRequests();

    service.applySelectedUpdates();

    QCOMPARE(service.state(), LauncherState::ApplyingUpdate);
    QVERIFY(service.isUpdateTaskActive());
    QVERIFY(!active.isEmpty());
    QCOMPARE(active.last().first().toBool(), true);
    const QStringList ids = taskIdsStarted(kind);
    QCOMPARE(ids.size(), 1);
    QCOMPARE(service.currentUpdateTaskId(), ids.first());
    QVERIFY(taskIdsStarted(kind == QLatin1String("apply") ? QStringLiteral("setup") : QStringLiteral("apply")).isEmpty());
    QVERIFY(!progress.isEmpty());
    // The first progress report must already carry the id of the started task, so a listener can
    // tell it from reports of the earlier check.
    QCOMPARE(TestSupport::progressTaskOf(progress.first()), ids.first());
    QCOMPARE(TestSupport::progressOf(progress.first()), firstProgress);
    if (selectProject)
        QCOMPARE(service.statusText(), QStringLiteral("正在应用更新（后台执行）..."));

    // A second request while the task runs is only told so.
    service.applySelectedUpdates();
    QCOMPARE(service.statusText(), QStringLiteral("更新任务正在进行中..."));
    QCOMPARE(taskIdsStarted(kind).size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!service.isUpdateTaskActive(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(finished.first().first().toBool(), success);
    // A failed project apply never reaches the runtime installer.
    const QStringList requested = m_install.server().requestedPaths();
    // With the runtime alone, its installer is requested and then fails on the hash. With the
    // project chosen, the zip fails first and the installer, although selected too, is never asked
    // for.
    QCOMPARE(requested.contains(QStringLiteral("/Vantrelr/Update/pkg/Runtime_Setup.exe")), !selectProject);
}

// What the selection dialog is told about each item.
void TestUpdatePrompt::availableItems_data()
{
    QTest::addColumn<bool>("offer");
    QTest::addColumn<QStringList>("items"); // "1|detail" or "0|detail" for project, runtime, launcher, editor, Python tools

    const QString none = QStringLiteral("0|当前没有可应用的已验证更新。");
    QTest::newRow("no-offer") << false << QStringList{none, none, none, none, none};
    // The editor row is the boundary case: 1.4.0 offered against 1.4.0 installed is no update,
    // since the target has to be higher. Python tools are absent from the manifest and are
    // reported as lacking a setupUrl.
    QTest::newRow("offline-offer") << true
                                   << QStringList{"1|可更新到 1.0.3。", "1|可从 1.4.0 更新到 2.1.0。",
                                                  "1|可从 1.4.0 更新到 1.5.0。", "0|目标版本 1.4.0 不高于当前版本 1.4.0。",
                                                  "0|Python 工具 未提供 setupUrl。"};
}

void TestUpdatePrompt::availableItems()
{
    QFETCH(bool, offer);
    QFETCH(QStringList, items);

    QJsonObject manifest = firstOffer();
    // Inserting under an existing key replaces the 1.5.0 entry of firstOffer(), which brings the
    // editor down to the installed version.
    manifest.insert(QStringLiteral("editor"), component(QStringLiteral("1.4.0"), QStringLiteral("pkg/Editor_Setup.exe")));
    if (offer) {
        m_install.writeOfflinePackage(QStringLiteral("usb"), m_install.sign(manifest), kPackageFiles);
        m_install.setRoots({QStringLiteral("usb")});
    }
    LauncherService service;
    checkOnce(service);
    QCOMPARE(service.isUpdateAvailable(), offer);

    const UpdateAvailability available = service.availableUpdateItems();
    QStringList got;
    // The order has to match the items column. Flag and text are joined into one string, so a
    // mismatch shows both at once.
    for (const UpdateAvailability::Item &item :
         {available.project, available.runtime, available.launcher, available.editor, available.pythonTools})
        got << QStringLiteral("%1|%2").arg(item.available ? 1 : 0).arg(item.detail);
    QCOMPARE(got, items);
}

// Every status refresh evaluates the cached manifest again. One that finds nothing keeps the
// offer's texts, but a project record that no longer applies is dropped, so it cannot be applied.
void TestUpdatePrompt::cachedManifestEvaluatedAgain()
{
    // Offers only the project and the runtime, so bringing these two up to date later leaves
    // nothing in the manifest that still applies.
    QJsonObject manifest = FlowInstallation::baseManifest();
    manifest.insert(QStringLiteral("projects"), QJsonArray{projectRecord(QStringLiteral("1.0.3"))});
    manifest.insert(QStringLiteral("runtime"), component(QStringLiteral("2.1.0"), QStringLiteral("pkg/Runtime_Setup.exe")));
    m_install.serve(m_install.sign(manifest));
    LauncherService service;
    checkOnce(service);
    QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
    const QString summary = service.updateSummary();

    QSignalSpy suggestions(&service, &LauncherService::updateSuggestionReady);
    QSignalSpy prompts(&service, &LauncherService::updatePromptChanged);
    // Another status came meanwhile (here: nothing to cancel).
    service.cancelUpdateTask();
    QCOMPARE(service.statusText(), QStringLiteral("当前没有可取消的更新任务。"));
    // The status was overwritten just before, so the offer's text below can only come from this
    // refresh and not be left over from the check.
    service.refreshStatus();
    QCOMPARE(suggestions.count(), 1);
    QCOMPARE(suggestions.first().first().toString(), summary);
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(service.statusText(), QStringLiteral("发现在线更新。请选择是否更新，或继续启动。"));

    // Meanwhile the runtime got installed and the project brought to 1.0.3 by hand.
    FlowInstallation::setInstalledVersions(R"({"runtimePackageVersion":"2.1.0"})");
    FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"), QStringLiteral("demo"),
                               QStringLiteral("1.0.3"));
    suggestions.clear();
    prompts.clear();
    service.refreshStatus();
    QCOMPARE(suggestions.count(), 0);
    QCOMPARE(prompts.count(), 0);
    // The offer as a whole stays, with its old summary, although nothing in it applies any more.
    // What can still be installed has to be read from the single items below.
    QVERIFY(service.isUpdateAvailable());
    QCOMPARE(service.updateSummary(), summary);

    const UpdateAvailability items = service.availableUpdateItems();
    QVERIFY(!items.project.available);
    QCOMPARE(items.project.detail, QStringLiteral("manifest 未提供可更新的项目记录。"));
    QCOMPARE(items.runtime.detail, QStringLiteral("目标版本 2.1.0 不高于当前版本 2.1.0。"));
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    // No selection was set, so the default one is used. It includes the project, and the request
    // is refused for that reason instead of starting an apply with a stale record.
    service.applySelectedUpdates();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first(), (QVariantList{false, QStringLiteral("项目更新不可用：manifest 未提供可更新的项目记录。")}));
    QVERIFY(taskIdsStarted(QStringLiteral("apply")).isEmpty());
}

// The tests need an event loop but no GUI, so this main creates a QCoreApplication. The moc file
// has to be included here because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestUpdatePrompt)
#include "tst_updateprompt.moc"
