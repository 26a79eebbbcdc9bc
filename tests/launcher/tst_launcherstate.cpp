#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launcher/updatetaskrunner.h"
#include "launchertestsupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>

using State = LauncherService::State;
using Mode = LauncherService::UpdatePromptMode;

namespace {

QList<int> intsOf(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).toInt();
    return values;
}

QList<State> statesOf(const QSignalSpy &spy)
{
    QList<State> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).value<State>();
    return values;
}

const QString kRepairText = QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。");
const QString kRefusedText = QStringLiteral("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。");

} // namespace

class TestLauncherState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void offerTransitions_data();
    void offerTransitions();
    void checkRunThrottle();
    void countdownSignalSequence();
    void realTimerCountsDown();
    void startInRepairModeDoesNothing();
    void repairModeRefusedDuringUpdateTask_data();
    void repairModeRefusedDuringUpdateTask();
    void repairModeStopsCountdown();
    void launchWithoutProjectFails_data();
    void launchWithoutProjectFails();
    void statusTextPerState_data();
    void statusTextPerState();
    void bannerPausesAndRemindResumes();
    void launchWithPendingBanner_data();
    void launchWithPendingBanner();
    void destructionWaitsBoundedForTasks_data();
    void destructionWaitsBoundedForTasks();
    void lockedSettingsHoldTheStart();

private:
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    QString m_project;
};

void TestLauncherState::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));
    TestSupport::writeCorePlugin(true);
    qputenv("FAKE_TARGET_END", "0");
}

void TestLauncherState::cleanup()
{
    TestSupport::removeFakeTargets();
}

void TestLauncherState::countdownSignalSequence()
{
    LauncherService service;
    service.initialize();
    const QString missing = m_sandbox->home() + QStringLiteral("/gone/missing.yslib");
    service.setProjectPath(missing);

    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);

    service.start();
    QCOMPARE(intsOf(countdown), QList<int>({5, 5}));
    QVERIFY(LauncherServiceProbe::timerActive(service));
    for (int tick = 0; tick < 5; ++tick)
        service.tickCountdown();

    QCOMPARE(intsOf(countdown), QList<int>({5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0}));
    QCOMPARE(statesOf(states), QList<State>({LauncherService::Countdown, LauncherService::Precheck,
                                             LauncherService::RepairMode}));
    QCOMPARE(precheck.count(), 1);
    const QString report = QStringLiteral("Project file not found: %1\nLog: %2").arg(missing, AppPaths::launcherLogPath());
    QCOMPARE(precheck.at(0).at(0).toString(), report);
    QCOMPARE(service.statusText(), report);
    QVERIFY(!LauncherServiceProbe::timerActive(service));

    // Ticks outside the countdown change nothing.
    service.tickCountdown();
    QCOMPARE(countdown.count(), 11);
}

void TestLauncherState::realTimerCountsDown()
{
    LauncherService service;
    service.initialize();
    service.setProjectPath(m_sandbox->home() + QStringLiteral("/gone/missing.yslib"));
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    service.start();
    QVERIFY(precheck.wait(15000));
    QCOMPARE(intsOf(countdown).last(), 0);
    QVERIFY(intsOf(countdown).contains(1));
    QCOMPARE(service.state(), LauncherService::RepairMode);
}

void TestLauncherState::startInRepairModeDoesNothing()
{
    LauncherService service;
    service.initialize();
    service.enterRepairMode();
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.start();
    QCOMPARE(service.state(), LauncherService::RepairMode);
    QCOMPARE(countdown.count(), 0);
    QCOMPARE(states.count(), 0);
    QVERIFY(!LauncherServiceProbe::timerActive(service));
}

void TestLauncherState::repairModeRefusedDuringUpdateTask_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<State>("stateBefore");

    QTest::newRow("check-being-started-during-countdown") << "check-flag" << LauncherService::Countdown;
    QTest::newRow("check-watcher-running") << "check-watcher" << LauncherService::UpdateCheck;
    QTest::newRow("apply-running") << "apply-watcher" << LauncherService::ApplyingUpdate;
    QTest::newRow("setup-running") << "setup-watcher" << LauncherService::ApplyingUpdate;
}

void TestLauncherState::repairModeRefusedDuringUpdateTask()
{
    QFETCH(QString, task);
    QFETCH(State, stateBefore);

    LauncherService service;
    service.initialize();
    if (stateBefore == LauncherService::Countdown)
        service.start();
    else
        LauncherServiceProbe::setState(service, stateBefore);
    const bool timerBefore = LauncherServiceProbe::timerActive(service);

    QFutureInterface<LauncherService::ApplyResult> apply;
    QFutureInterface<LauncherService::UpdateCheckResult> check;
    QFutureInterface<LauncherService::ComponentSetupResult> setup;
    if (task == QLatin1String("check-flag")) {
        LauncherServiceProbe::setCheckTaskRunning(service, true);
    } else if (task == QLatin1String("check-watcher")) {
        check.reportStarted();
        LauncherServiceProbe::checkWatcher(service).setFuture(check.future());
    } else if (task == QLatin1String("apply-watcher")) {
        apply.reportStarted();
        LauncherServiceProbe::applyWatcher(service).setFuture(apply.future());
    } else {
        setup.reportStarted();
        LauncherServiceProbe::setupWatcher(service).setFuture(setup.future());
    }
    QVERIFY(service.isUpdateTaskActive());

    QSignalSpy states(&service, &LauncherService::stateChanged);
    QSignalSpy status(&service, &LauncherService::statusChanged);
    service.enterRepairMode();
    QCOMPARE(service.state(), stateBefore);
    QCOMPARE(states.count(), 0);
    QCOMPARE(status.count(), 1);
    QCOMPARE(service.statusText(), kRefusedText);
    QCOMPARE(LauncherServiceProbe::timerActive(service), timerBefore);

    LauncherServiceProbe::setCheckTaskRunning(service, false);
    for (QFutureInterfaceBase *running : std::initializer_list<QFutureInterfaceBase *>{&apply, &check, &setup}) {
        if (running->isRunning())
            running->reportFinished();
    }
}

void TestLauncherState::repairModeStopsCountdown()
{
    LauncherService service;
    service.initialize();
    service.start();
    service.tickCountdown();
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.enterRepairMode();
    QCOMPARE(service.state(), LauncherService::RepairMode);
    QCOMPARE(statesOf(states), QList<State>({LauncherService::RepairMode}));
    QVERIFY(!LauncherServiceProbe::timerActive(service));
    QCOMPARE(service.statusText(), kRepairText);

    // Nothing starts by itself afterwards.
    QTest::qWait(50);
    service.tickCountdown();
    QCOMPARE(service.state(), LauncherService::RepairMode);
}

void TestLauncherState::launchWithoutProjectFails_data()
{
    QTest::addColumn<State>("stateBefore");
    QTest::newRow("from-idle") << LauncherService::Idle;
    QTest::newRow("from-repair-mode") << LauncherService::RepairMode;
    QTest::newRow("from-failed") << LauncherService::Failed;
}

void TestLauncherState::launchWithoutProjectFails()
{
    QFETCH(State, stateBefore);
    LauncherService service;
    LauncherServiceProbe::setState(service, stateBefore);
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);
    service.launchNow();
    QCOMPARE(service.state(), LauncherService::Failed);
    QCOMPARE(service.statusText(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(precheck.count(), 0);
}

void TestLauncherState::statusTextPerState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<int>("offer"); // 0 none, 1 offered with a banner, 2 offered without a prompt
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected"); // "<project>" and "<log>" are filled in
    QTest::addColumn<int>("statusSignals");

    const QString old = QStringLiteral("previous text");
    QTest::newRow("idle-without-project") << LauncherService::Idle << false << 0 << old
                                          << "未选择项目。按 F8 进入修复模式。" << 1;
    QTest::newRow("idle-with-project") << LauncherService::Idle << true << 0 << old << "就绪，即将启动：<project>" << 1;
    QTest::newRow("idle-same-text-still-signals") << LauncherService::Idle << true << 0
                                                  << "就绪，即将启动：<project>" << "就绪，即将启动：<project>" << 1;
    QTest::newRow("precheck") << LauncherService::Precheck << true << 0 << old << "正在执行项目预检..." << 1;
    QTest::newRow("update-check") << LauncherService::UpdateCheck << true << 0 << old << "正在检查更新..." << 1;
    QTest::newRow("update-check-with-offer-keeps-text") << LauncherService::UpdateCheck << true << 1 << old << old << 0;
    QTest::newRow("applying-with-empty-status") << LauncherService::ApplyingUpdate << true << 0 << ""
                                                << "正在应用更新..." << 1;
    QTest::newRow("applying-keeps-status") << LauncherService::ApplyingUpdate << true << 0 << old << old << 0;
    QTest::newRow("launch") << LauncherService::Launch << true << 0 << old << "正在启动..." << 1;
    QTest::newRow("monitor") << LauncherService::Monitor << true << 0 << old << "正在监护目标进程。日志：<log>" << 1;
    QTest::newRow("repair") << LauncherService::RepairMode << true << 0 << old << kRepairText << 1;
    QTest::newRow("repair-with-banner-keeps-text") << LauncherService::RepairMode << true << 1 << old << old << 0;
    QTest::newRow("repair-with-offer-but-no-prompt") << LauncherService::RepairMode << true << 2 << old
                                                     << kRepairText << 1;
    QTest::newRow("failed-keeps-failure") << LauncherService::Failed << true << 0 << old << old << 0;
    QTest::newRow("countdown-keeps-text") << LauncherService::Countdown << true << 0 << old << old << 0;
}

void TestLauncherState::statusTextPerState()
{
    QFETCH(State, state);
    QFETCH(bool, withProject);
    QFETCH(int, offer);
    QFETCH(QString, before);
    QFETCH(QString, expected);
    QFETCH(int, statusSignals);

    LauncherService service;
    if (withProject)
        service.setProjectPath(m_project);
    if (offer == 1)
        LauncherServiceProbe::offerUpdate(service, false, LauncherService::OnlineBanner);
    else if (offer == 2)
        LauncherServiceProbe::offerUpdate(service, false, LauncherService::None);
    LauncherServiceProbe::setState(service, state);
    expected.replace(QStringLiteral("<project>"), m_project);
    expected.replace(QStringLiteral("<log>"), AppPaths::launcherLogPath());
    before.replace(QStringLiteral("<project>"), m_project);
    LauncherServiceProbe::setStatus(service, before);

    QSignalSpy status(&service, &LauncherService::statusChanged);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    service.refreshStatus();
    QCOMPARE(service.statusText(), expected);
    QCOMPARE(status.count(), statusSignals);
    QCOMPARE(intsOf(countdown), state == LauncherService::Countdown ? QList<int>({5}) : QList<int>());
}

void TestLauncherState::bannerPausesAndRemindResumes()
{
    LauncherService service;
    service.initialize();
    service.start();
    service.tickCountdown();
    service.tickCountdown();
    QCOMPARE(service.secondsRemaining(), 3);

    LauncherServiceProbe::offerUpdate(service, false, LauncherService::OnlineBanner);
    LauncherServiceProbe::pauseForPrompt(service);
    QCOMPARE(service.state(), LauncherService::RepairMode);
    QVERIFY(!LauncherServiceProbe::timerActive(service));
    service.tickCountdown();
    QCOMPARE(service.secondsRemaining(), 3);

    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    service.remindUpdateLater();
    QCOMPARE(service.state(), LauncherService::Countdown);
    QVERIFY(LauncherServiceProbe::timerActive(service));
    QCOMPARE(intsOf(countdown).first(), 3);
    QCOMPARE(service.updatePromptMode(), LauncherService::BadgeOnly);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.at(0).at(0).value<Mode>(), LauncherService::BadgeOnly);
}

void TestLauncherState::launchWithPendingBanner_data()
{
    QTest::addColumn<State>("stateBefore");
    QTest::addColumn<bool>("fromUsb");
    QTest::addColumn<State>("stateAfter");
    QTest::addColumn<QString>("status"); // empty: the target was started

    QTest::newRow("countdown-online-offer-waits") << LauncherService::Countdown << false << LauncherService::RepairMode
                                                  << "发现在线更新。请选择是否更新，或继续启动。";
    QTest::newRow("countdown-offline-offer-waits") << LauncherService::Countdown << true << LauncherService::RepairMode
                                                   << "检测到离线更新包。请选择是否更新，或继续启动。";
    QTest::newRow("failed-launches-directly") << LauncherService::Failed << true << LauncherService::Monitor << "";
    QTest::newRow("repair-launches-directly") << LauncherService::RepairMode << false << LauncherService::Monitor << "";
}

void TestLauncherState::launchWithPendingBanner()
{
    QFETCH(State, stateBefore);
    QFETCH(bool, fromUsb);
    QFETCH(State, stateAfter);
    QFETCH(QString, status);

    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    if (stateBefore == LauncherService::Countdown)
        service.start();
    else
        LauncherServiceProbe::setState(service, stateBefore);
    LauncherServiceProbe::offerUpdate(service, fromUsb, fromUsb ? LauncherService::UsbBanner : LauncherService::OnlineBanner);

    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    service.launchNow();
    QVERIFY2(service.state() == stateAfter, qPrintable(service.statusText()));
    QCOMPARE(prompt.count(), 1);
    if (status.isEmpty()) {
        QVERIFY(service.statusText().contains(AppPaths::launcherLogPath()));
    } else {
        QCOMPARE(service.statusText(), status);
        // The operator decides; a late tick starts nothing.
        service.tickCountdown();
        QCOMPARE(service.state(), LauncherService::RepairMode);
    }
}

void TestLauncherState::destructionWaitsBoundedForTasks_data()
{
    QTest::addColumn<bool>("honoursCancel");
    QTest::newRow("task-honours-cancel") << true;
    QTest::newRow("task-ignores-cancel") << false;
}

void TestLauncherState::destructionWaitsBoundedForTasks()
{
    QFETCH(bool, honoursCancel);
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};

    auto service = std::make_unique<LauncherService>();
    LauncherServiceProbe::startTask(*service, QStringLiteral("check"));
    const CancelToken cancel = LauncherServiceProbe::cancelToken(*service);
    // Like a real worker, this one reads nothing of the controller but the cancel token.
    QFuture<LauncherService::UpdateCheckResult> future = runUpdateTask([&, cancel] {
        while (!release.load()) {
            if (honoursCancel && cancel.isCancelled()) {
                sawCancel = true;
                break;
            }
            QThread::msleep(5);
        }
        return LauncherService::UpdateCheckResult();
    });
    LauncherServiceProbe::checkWatcher(*service).setFuture(future);

    service.reset();
    if (honoursCancel) {
        QVERIFY(sawCancel.load());
        QVERIFY(future.isFinished());
    } else {
        // The controller gave up waiting instead of hanging on a task that never ends.
        QVERIFY(!future.isFinished());
    }
    release = true;
    future.waitForFinished();
}

// Another program holds the settings file when the controller starts: it chooses no project and
// counts nothing down until the file can be read, then takes the stored default.
void TestLauncherState::lockedSettingsHoldTheStart()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    settings.setDefaultProjectPath(m_project);
    QProcess holder;
    holder.start(QStringLiteral(VANTREL_LOCK_HOLDER), {AppPaths::databasePath(), QStringLiteral("exclusive")});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held")); // CR LF from a Windows program

    LauncherService service;
    service.initialize();
    QVERIFY(service.isWaitingForSettings());
    QCOMPARE(service.state(), LauncherService::Idle);
    QVERIFY(service.projectPath().isEmpty());
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.start();
    QVERIFY(states.isEmpty());
    QVERIFY(!LauncherServiceProbe::timerActive(service));

    holder.write("go\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QTRY_COMPARE(service.state(), LauncherService::Countdown);
    QCOMPARE(service.projectPath(), m_project);
    QVERIFY(!service.isWaitingForSettings());
    QCOMPARE(statesOf(states), QList<State>({LauncherService::Countdown}));
    settings.setDefaultProjectPath(QString());
}

QTEST_GUILESS_MAIN(TestLauncherState)
// The offer the controller keeps moves only through its named steps.
void TestLauncherState::offerTransitions_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("remindLater");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("summary");

    QTest::newRow("fresh") << QStringList() << int(UpdateOfferState::Unchecked) << false << false << "" << "";
    QTest::newRow("check-offers") << QStringList{"offer"} << int(UpdateOfferState::Offered) << false << false
                                  << "usb" << "offer text";
    QTest::newRow("nothing-new-keeps-the-manifest")
        << QStringList{"offer", "nothing-new"} << int(UpdateOfferState::NothingNew) << false << false << "usb"
        << "offer text";
    QTest::newRow("renewed-text") << QStringList{"offer", "renew"} << int(UpdateOfferState::Offered) << false
                                  << false << "renewed" << "renewed text";
    QTest::newRow("other-project-keeps-handled")
        << QStringList{"offer", "remind", "handled", "forget"} << int(UpdateOfferState::Unchecked) << true << false
        << "" << "";
    QTest::newRow("remind-later") << QStringList{"offer", "remind"} << int(UpdateOfferState::Offered) << false
                                  << true << "usb" << "offer text";
    QTest::newRow("setup-ends-the-offer") << QStringList{"offer", "setup"} << int(UpdateOfferState::NothingNew)
                                          << true << false << "usb" << "offer text";
    QTest::newRow("setup-without-check") << QStringList{"setup"} << int(UpdateOfferState::Unchecked) << true
                                         << false << "" << "";
}

void TestLauncherState::offerTransitions()
{
    QFETCH(QStringList, steps);
    QFETCH(int, status);
    QFETCH(bool, handled);
    QFETCH(bool, remindLater);
    QFETCH(QString, source);
    QFETCH(QString, summary);

    UpdateManifestState manifest;
    manifest.source = QStringLiteral("usb");
    UpdateManifestState renewed;
    renewed.source = QStringLiteral("renewed");
    UpdateOfferState offer;
    for (const QString &step : qAsConst(steps)) {
        if (step == QLatin1String("offer"))
            offer.offer(manifest, QStringLiteral("offer text"));
        else if (step == QLatin1String("nothing-new"))
            offer.findNothingNew();
        else if (step == QLatin1String("renew"))
            offer.renew(renewed, QStringLiteral("renewed text"));
        else if (step == QLatin1String("remind"))
            offer.remindLaterThisRun();
        else if (step == QLatin1String("handled"))
            offer.markHandled();
        else if (step == QLatin1String("forget"))
            offer.forget();
        else if (step == QLatin1String("setup"))
            offer.closeAfterSetup();
    }
    QCOMPARE(int(offer.status()), status);
    QCOMPARE(offer.isOffered(), status == UpdateOfferState::Offered);
    QCOMPARE(offer.checkDone(), status != UpdateOfferState::Unchecked);
    QCOMPARE(offer.isHandled(), handled);
    QCOMPARE(offer.remindLater(), remindLater);
    QCOMPARE(offer.manifest().source, source);
    QCOMPARE(offer.summary(), summary);
}

// Repair mode's throttle counts from the start of the last check, running or not.
void TestLauncherState::checkRunThrottle()
{
    UpdateCheckRun run;
    QVERIFY(!run.startedWithin(1000000, 30000)); // never started: never throttled
    run.begin(QStringLiteral("/p/a.yslib"), 1000000);
    QVERIFY(run.isRunning());
    QCOMPARE(run.projectPath(), QStringLiteral("/p/a.yslib"));
    run.end();
    QVERIFY(!run.isRunning());
    QVERIFY(run.startedWithin(1000000 + 29999, 30000));
    QVERIFY(!run.startedWithin(1000000 + 30000, 30000));
    QCOMPARE(run.startedMs(), qint64(1000000));
}

#include "tst_launcherstate.moc"
