/*
 * Drives LauncherService, the launcher's controller, through its states and checks the signals,
 * texts and task requests that come out. The usual pattern is to prepare a service, attach a
 * QSignalSpy just before the step under test, and then move time by calling tickCountdown() or by
 * shortening the countdown second. Update tests use FakeTaskController, which records the
 * requested tasks and lets the test decide when a check finishes. The tests share one sandbox and
 * one valid project built in initTestCase(). Status text, countdown length, offer state and check
 * throttling are also tested directly, without a controller.
 */
#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launcher/launchcountdown.h"
#include "launcher/launcherstatustext.h"
#include "launcher/updatetaskrunner.h"
#include "launchertestsupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>

using State = LauncherState::State;
using Mode = LauncherState::UpdatePromptMode;

namespace {

// Flattens a spy into the first argument of each emission, in order, so a whole signal sequence
// can be compared at once. Fit only for signals that carry at least one argument, because at(0) is
// read unconditionally.
QList<int> intsOf(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).toInt();
    return values;
}

// Same idea as intsOf() for signals whose first argument is a State. value<State>() gives a
// default-constructed State when the variant holds something it can't convert, so a changed signal
// signature would show up here as wrong values, not as a compile error.
QList<State> statesOf(const QSignalSpy &spy)
{
    QList<State> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).value<State>();
    return values;
}

// Compared literally with the text of the controller and of LauncherStatusText, so a change of
// wording there has to be repeated here.
const QString kRepairText = QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。");
const QString kRefusedText = QStringLiteral("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。");

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs each test with the slot
// of the same name plus "_data", calling the test once per row. Both names must therefore change
// together.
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
    void refreshInCountdownRepeatsTheSeconds();
    void bannerPausesAndRemindResumes();
    void launchWithPendingBanner_data();
    void launchWithPendingBanner();
    void destructionWaitsBoundedForTasks_data();
    void destructionWaitsBoundedForTasks();
    void lockedSettingsHoldTheStart();
    void countdownLengthFromOutside_data();
    void countdownLengthFromOutside();
    void countdownOfSetLength();

private:
    // Created in initTestCase() and kept until the test object dies, so its home directory stays
    // available to every test.
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // Path of the valid project, set once in initTestCase(). Tests that want the precheck to fail
    // use a path below the sandbox home where no file exists instead.
    QString m_project;
};

// Qt Test calls this once before the first test. If the QVERIFY fails, none of the tests run, so
// they may take the sandbox and the project for granted.
void TestLauncherState::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));
    TestSupport::writeCorePlugin(true);
    qputenv("FAKE_TARGET_END", "0");
}

// Called after every test and after every data row, not just at the end. A test that launches
// something must therefore write its fake target itself, in each row.
void TestLauncherState::cleanup()
{
    TestSupport::removeFakeTargets();
}

// Walks a full countdown by hand against a missing project file. No event loop runs between
// start() and the last tick, so the timer can't add ticks of its own and the signal sequence is
// exact.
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
    // start() alone announces the full length twice, before any second has passed.
    QCOMPARE(intsOf(countdown), QList<int>({5, 5}));
    for (int tick = 0; tick < 5; ++tick)
        service.tickCountdown();

    // Ticks that leave time on the clock signal twice, the last one once: 2 from start(), 4 x 2
    // for the values 4 to 1, and 1 for the 0 make 11 signals. The count is checked again below.
    QCOMPARE(intsOf(countdown), QList<int>({5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0}));
    // The tick that reaches 0 runs the precheck synchronously, so its failure has already led to
    // repair mode when tickCountdown() returns.
    QCOMPARE(statesOf(states), QList<State>({LauncherState::Countdown, LauncherState::Precheck,
                                             LauncherState::RepairMode}));
    QCOMPARE(precheck.count(), 1);
    const QString report = QStringLiteral("Project file not found: %1\nLog: %2").arg(missing, AppPaths::launcherLogPath());
    QCOMPARE(precheck.at(0).at(0).toString(), report);
    QCOMPARE(service.statusText(), report);
    // The timer stopped: ten of its (shortened) seconds bring no tick.
    service.setCountdownSecondMs(20);
    QVERIFY(!TestSupport::countdownTicks(service, 200));

    // Ticks outside the countdown change nothing.
    service.tickCountdown();
    QCOMPARE(countdown.count(), 11);
}

// The counterpart of countdownSignalSequence() with the real timer and real seconds. It checks
// only that 1 is passed and 0 comes last, since the exact sequence is covered there.
void TestLauncherState::realTimerCountsDown()
{
    LauncherService service;
    service.initialize();
    service.setProjectPath(m_sandbox->home() + QStringLiteral("/gone/missing.yslib"));
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    service.start();
    // Five real seconds are expected; 15 leave room for a slow machine. wait() returns as soon as
    // the signal arrives and also runs the event loop the timer depends on.
    QVERIFY(precheck.wait(15000));
    QCOMPARE(intsOf(countdown).last(), 0);
    QVERIFY(intsOf(countdown).contains(1));
    QCOMPARE(service.state(), LauncherState::RepairMode);
}

// Repair mode wins over a later start(): no state change, no countdown signal and no running
// timer. The short second makes 200 ms worth ten ticks, so a timer started by mistake would be
// noticed.
void TestLauncherState::startInRepairModeDoesNothing()
{
    LauncherService service;
    service.initialize();
    service.setCountdownSecondMs(20);
    service.enterRepairMode();
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.start();
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(countdown.count(), 0);
    QCOMPARE(states.count(), 0);
    QVERIFY(!TestSupport::countdownTicks(service, 200));
}

// stateBefore also selects the route: Countdown begins with start(), the other rows with
// enterRepairMode(), which asks for a check of its own and moves on to UpdateCheck.
void TestLauncherState::repairModeRefusedDuringUpdateTask_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<State>("stateBefore");

    QTest::newRow("check-during-countdown") << "check" << LauncherState::Countdown;
    QTest::newRow("check-from-repair-mode") << "check" << LauncherState::UpdateCheck;
    QTest::newRow("apply-running") << "apply" << LauncherState::ApplyingUpdate;
    QTest::newRow("setup-running") << "setup" << LauncherState::ApplyingUpdate;
}

// While an update task is active, enterRepairMode() must change nothing but the status text. The
// first half brings the controller into the wanted state with one task pending, the second half
// makes the request and looks for side effects.
void TestLauncherState::repairModeRefusedDuringUpdateTask()
{
    QFETCH(QString, task);
    QFETCH(State, stateBefore);

    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.initialize();
    service.setProjectPath(m_project);
    if (stateBefore == LauncherState::Countdown) {
        service.start();
    } else {
        service.enterRepairMode();
    }
    // The check is requested through the event loop, not inside the call above, so QTRY_COMPARE
    // has to keep processing events until it shows up.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    if (task != QLatin1String("check")) {
        // An apply or setup needs an offer first, so the pending check is finished with one. The
        // fake then leaves the apply or setup unfinished, which keeps the task active for the rest
        // of the test.
        controller.tasks.finishCheck(TestSupport::offerFound(false, true));
        QTRY_VERIFY(service.isUpdateAvailable());
        service.setUpdateSelection(TestSupport::selectionOf(task == QLatin1String("apply"), true));
        service.applySelectedUpdates();
        // Exactly one of the two tasks may be requested. In the apply row both selection flags are
        // true, and still only the apply is started at this point.
        QCOMPARE(controller.tasks.applies.size(), task == QLatin1String("apply") ? 1 : 0);
        QCOMPARE(controller.tasks.setups.size(), task == QLatin1String("setup") ? 1 : 0);
    }
    QCOMPARE(service.state(), stateBefore);
    QVERIFY(service.isUpdateTaskActive());

    QSignalSpy states(&service, &LauncherService::stateChanged);
    QSignalSpy status(&service, &LauncherService::statusChanged);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    service.enterRepairMode();
    QCOMPARE(service.state(), stateBefore);
    QCOMPARE(states.count(), 0);
    // The refusal is reported once through statusChanged, while the state and the countdown stay
    // silent.
    QCOMPARE(status.count(), 1);
    QCOMPARE(service.statusText(), kRefusedText);
    QCOMPARE(countdown.count(), 0);
    // Nor is a second check asked for once the request had its turn.
    QCoreApplication::processEvents();
    QCOMPARE(controller.tasks.checks.size(), 1);
}

// Entering repair mode has to stop the timer and also make manual ticks harmless. Both are
// checked, because a stopped timer alone would not cover a tick that arrives late.
void TestLauncherState::repairModeStopsCountdown()
{
    LauncherService service;
    service.initialize();
    service.setCountdownSecondMs(20);
    service.start();
    // The positive control: the same wait sees the running countdown tick.
    QVERIFY(TestSupport::countdownTicks(service, 1000));
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.enterRepairMode();
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(statesOf(states), QList<State>({LauncherState::RepairMode}));
    QCOMPARE(service.statusText(), kRepairText);

    // Nothing starts by itself afterwards: ten seconds' worth of the timer bring no tick.
    QVERIFY(!TestSupport::countdownTicks(service, 200));
    service.tickCountdown();
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(statesOf(states), QList<State>({LauncherState::RepairMode}));
}

// The three states from which a launch without a project is tried; the outcome has to be the same
// for each.
void TestLauncherState::launchWithoutProjectFails_data()
{
    QTest::addColumn<State>("stateBefore");
    QTest::newRow("from-idle") << LauncherState::Idle;
    QTest::newRow("from-repair-mode") << LauncherState::RepairMode;
    QTest::newRow("from-failed") << LauncherState::Failed;
}

// A launch without a project ends in Failed through launchFailed, not through precheckFailed: with
// no path there is nothing to check. initialize() is left out, so no stored project is loaded.
void TestLauncherState::launchWithoutProjectFails()
{
    QFETCH(State, stateBefore);
    LauncherService service;
    if (stateBefore == LauncherState::RepairMode)
        service.enterRepairMode();
    else if (stateBefore == LauncherState::Failed)
        service.launchNow();
    // The Failed row gets here by the very call under test. The spies are created afterwards, so
    // they count only the second launch and show that a repeated failure is signalled again.
    QCOMPARE(service.state(), stateBefore);
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);
    service.launchNow();
    QCOMPARE(service.state(), LauncherState::Failed);
    QCOMPARE(service.statusText(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(precheck.count(), 0);
}

// Each row gives the state, the offer and the previous text, then the text that should be visible
// afterwards. Rows where before and expected are equal come in two kinds, told apart by
// statusSignals: 0 means the text was kept, 1 that the same text was set again.
void TestLauncherState::statusTextPerState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<int>("offer"); // 0 none, 1 offered with a banner, 2 offered without a prompt
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected"); // "<project>" and "<log>" are filled in
    QTest::addColumn<int>("statusSignals");

    // A text that no state produces, so a row that expects it back proves that the old text was
    // kept.
    const QString old = QStringLiteral("previous text");
    QTest::newRow("idle-without-project") << LauncherState::Idle << false << 0 << old
                                          << "未选择项目。按 F8 进入修复模式。" << 1;
    QTest::newRow("idle-with-project") << LauncherState::Idle << true << 0 << old << "就绪，即将启动：<project>" << 1;
    QTest::newRow("idle-same-text-still-signals") << LauncherState::Idle << true << 0
                                                  << "就绪，即将启动：<project>" << "就绪，即将启动：<project>" << 1;
    QTest::newRow("precheck") << LauncherState::Precheck << true << 0 << old << "正在执行项目预检..." << 1;
    QTest::newRow("update-check") << LauncherState::UpdateCheck << true << 0 << old << "正在检查更新..." << 1;
    QTest::newRow("update-check-with-offer-keeps-text") << LauncherState::UpdateCheck << true << 1 << old << old << 0;
    QTest::newRow("applying-with-empty-status") << LauncherState::ApplyingUpdate << true << 0 << ""
                                                << "正在应用更新..." << 1;
    QTest::newRow("applying-keeps-status") << LauncherState::ApplyingUpdate << true << 0 << old << old << 0;
    QTest::newRow("launch") << LauncherState::Launch << true << 0 << old << "正在启动..." << 1;
    QTest::newRow("monitor") << LauncherState::Monitor << true << 0 << old << "正在监护目标进程。日志：<log>" << 1;
    QTest::newRow("repair") << LauncherState::RepairMode << true << 0 << old << kRepairText << 1;
    QTest::newRow("repair-with-banner-keeps-text") << LauncherState::RepairMode << true << 1 << old << old << 0;
    QTest::newRow("repair-with-offer-but-no-prompt") << LauncherState::RepairMode << true << 2 << old
                                                     << kRepairText << 1;
    QTest::newRow("failed-keeps-failure") << LauncherState::Failed << true << 0 << old << old << 0;
    QTest::newRow("countdown-keeps-text") << LauncherState::Countdown << true << 0 << old << old << 0;
}

// Tests LauncherStatusText::forState() by itself, without a controller. It returns the new text,
// or an empty string to keep the current one, and the test translates that into the visible text
// and the number of signals.
void TestLauncherState::statusTextPerState()
{
    QFETCH(State, state);
    QFETCH(bool, withProject);
    QFETCH(int, offer);
    QFETCH(QString, before);
    QFETCH(QString, expected);
    QFETCH(int, statusSignals);

    expected.replace(QStringLiteral("<project>"), m_project);
    expected.replace(QStringLiteral("<log>"), AppPaths::launcherLogPath());
    before.replace(QStringLiteral("<project>"), m_project);
    // The controller sets (and signals) the text it is given; an empty one keeps the text it has.
    const QString text = LauncherStatusText::forState(state, withProject ? m_project : QString(), offer != 0,
                                                      offer == 1 ? LauncherState::OnlineBanner : LauncherState::None,
                                                      before);
    QCOMPARE(text.isEmpty() ? before : text, expected);
    // An idle text equal to the one already shown still counts as one signal, since forState()
    // returns it instead of an empty string.
    QCOMPARE(text.isEmpty() ? 0 : 1, statusSignals);
}

// During the countdown, refreshStatus() repeats the remaining seconds through countdownChanged and
// leaves statusChanged alone. The spies are attached after start(), so its two signals of 5 are
// not counted.
void TestLauncherState::refreshInCountdownRepeatsTheSeconds()
{
    LauncherService service;
    service.initialize();
    service.start();
    QSignalSpy status(&service, &LauncherService::statusChanged);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    service.refreshStatus();
    QCOMPARE(intsOf(countdown), QList<int>({5}));
    QCOMPARE(status.count(), 0);
}

// An offer arriving during the countdown pauses it in repair mode with the remaining seconds kept.
// remindUpdateLater() resumes from there and reduces the banner to a badge.
void TestLauncherState::bannerPausesAndRemindResumes()
{
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.initialize();
    // No tick but the test's own until the banner is up.
    service.setCountdownSecondMs(600000);
    service.start();
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    service.tickCountdown();
    service.tickCountdown();
    // Two manual ticks take 5 to 3. A value different from the full length is needed to tell
    // resuming from starting over.
    QCOMPARE(service.secondsRemaining(), 3);

    controller.tasks.finishCheck(TestSupport::offerFound(false));
    QTRY_COMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
    QCOMPARE(service.state(), LauncherState::RepairMode);
    // With a second of 20 ms a timer still running would tick about ten times in the 200 ms below.
    // Left at ten minutes, the wait would prove nothing.
    service.setCountdownSecondMs(20);
    QVERIFY(!TestSupport::countdownTicks(service, 200));
    service.tickCountdown();
    QCOMPARE(service.secondsRemaining(), 3);

    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    service.remindUpdateLater();
    QCOMPARE(service.state(), LauncherState::Countdown);
    // The first value after resuming is 3, not 5, so the countdown goes on where it was paused.
    QCOMPARE(intsOf(countdown).first(), 3);
    QCOMPARE(service.updatePromptMode(), LauncherState::BadgeOnly);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.at(0).at(0).value<Mode>(), LauncherState::BadgeOnly);
    // The same wait that saw nothing while paused sees the countdown move again.
    QVERIFY(TestSupport::countdownTicks(service, 1000));
}

// The same kind of offer holds back an automatic start but not a launch asked for by hand: the
// countdown rows end in repair mode with a question, the Failed and RepairMode rows in Monitor.
void TestLauncherState::launchWithPendingBanner_data()
{
    QTest::addColumn<State>("stateBefore");
    QTest::addColumn<bool>("fromUsb");
    QTest::addColumn<State>("stateAfter");
    QTest::addColumn<QString>("status"); // empty: the target was started

    QTest::newRow("countdown-online-offer-waits") << LauncherState::Countdown << false << LauncherState::RepairMode
                                                  << "发现在线更新。请选择是否更新，或继续启动。";
    QTest::newRow("countdown-offline-offer-waits") << LauncherState::Countdown << true << LauncherState::RepairMode
                                                   << "检测到离线更新包。请选择是否更新，或继续启动。";
    QTest::newRow("failed-launches-directly") << LauncherState::Failed << true << LauncherState::Monitor << "";
    QTest::newRow("repair-launches-directly") << LauncherState::RepairMode << false << LauncherState::Monitor << "";
}

// Covers a start while an update banner is pending. prompt.at(0) is examined at the end, so each
// branch must leave exactly one relevant updatePromptChanged in the spy.
void TestLauncherState::launchWithPendingBanner()
{
    QFETCH(State, stateBefore);
    QFETCH(bool, fromUsb);
    QFETCH(State, stateAfter);
    QFETCH(QString, status);

    // Written in every row, because cleanup() has removed it after the row before.
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.initialize();
    service.setProjectPath(m_project);
    // Ten minutes per second keeps the real timer out of the way; only the manual ticks count.
    service.setCountdownSecondMs(600000);
    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    if (stateBefore == LauncherState::Countdown) {
        // The countdown ends while the check runs; the offer it brings waits for the operator.
        service.start();
        QTRY_COMPARE(controller.tasks.checks.size(), 1);
        // Five ticks use up the countdown while the check is still pending. The controller then
        // waits for the result instead of launching, which the status text below shows.
        for (int tick = 0; tick < 5; ++tick)
            service.tickCountdown();
        QCOMPARE(service.statusText(), QStringLiteral("正在检查更新，请稍候…"));
        controller.tasks.finishCheck(TestSupport::offerFound(fromUsb));
        QTRY_COMPARE(prompt.count(), 1);
    } else {
        service.enterRepairMode();
        QTRY_COMPARE(controller.tasks.checks.size(), 1);
        controller.tasks.finishCheck(TestSupport::offerFound(fromUsb));
        QTRY_COMPARE(prompt.count(), 1);
        // Failed is reached by launching once and letting the target end. Waiting for targetExited
        // is needed because the exit is reported through the event loop.
        if (stateBefore == LauncherState::Failed) {
            // The runtime started by hand ended: the offer is still there.
            QSignalSpy exited(&service, &LauncherService::targetExited);
            service.launchNow();
            QVERIFY(exited.wait(10000));
        }
        QCOMPARE(service.state(), stateBefore);
        // Drops the signals from the check and, in the Failed row, from the first launch, so that
        // the count of 1 belongs to the launch that follows.
        prompt.clear();
        service.launchNow();
        QCOMPARE(prompt.count(), 1);
    }
    // On failure the status text is printed, which usually says more about why a launch did not
    // happen than the state does.
    QVERIFY2(service.state() == stateAfter, qPrintable(service.statusText()));
    // The launch signals the prompt again with its banner mode unchanged, so starting the target
    // by hand does not discard the offer.
    QCOMPARE(prompt.at(0).at(0).value<Mode>(), fromUsb ? LauncherState::UsbBanner : LauncherState::OnlineBanner);
    if (status.isEmpty()) {
        QVERIFY(service.statusText().contains(AppPaths::launcherLogPath()));
    } else {
        QCOMPARE(service.statusText(), status);
        // The operator decides; a late tick starts nothing.
        service.tickCountdown();
        QCOMPARE(service.state(), LauncherState::RepairMode);
    }
}

void TestLauncherState::destructionWaitsBoundedForTasks_data()
{
    QTest::addColumn<bool>("honoursCancel");
    QTest::newRow("task-honours-cancel") << true;
    QTest::newRow("task-ignores-cancel") << false;
}

// Destroying the controller with a check still running must cancel the task and wait for it, but
// only for a limited time. One row has a worker that stops when cancelled, the other a worker that
// goes on until the test releases it.
void TestLauncherState::destructionWaitsBoundedForTasks()
{
    QFETCH(bool, honoursCancel);
    // Shared between the test thread and the worker, hence atomic. The worker holds references to
    // both flags, so it must have ended before this function returns.
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};

    // Like a real worker, this one reads nothing of the controller but the cancel token it is handed.
    class LingeringCheck : public FakeTaskStarter
    {
    public:
        // Set by the test before the controller asks for a check. startCheck() copies it into the
        // task, so the worker does not reach back into this object.
        std::function<LauncherService::UpdateCheckResult(const CancelToken &)> work;
        // Keeps a handle on the running task after the controller is gone, which is the only way
        // to ask afterwards whether the destructor waited for it.
        QFuture<LauncherService::UpdateCheckResult> future;

        QFuture<UpdateCheckResult> startCheck(const UpdateTaskOrder &order) override
        {
            checks << order;
            // The token is copied out on the calling thread and captured by value, so the task
            // does not depend on the order or its link staying alive.
            const CancelToken cancel = order.link->cancel;
            const auto run = work;
            future = runUpdateTask([run, cancel] { return run(cancel); });
            return future;
        }
    } tasks;
    // Polls every 5 ms. sawCancel is set before the loop is left, so a finished task that was
    // cancelled has surely recorded it.
    tasks.work = [&](const CancelToken &cancel) {
        while (!release.load()) {
            if (honoursCancel && cancel.isCancelled()) {
                sawCancel = true;
                break;
            }
            QThread::msleep(5);
        }
        return LauncherService::UpdateCheckResult();
    };

    // tasks is declared before the service and therefore outlives it, as the controller uses the
    // starter it is given.
    auto service = std::make_unique<LauncherService>(tasks);
    service->enterRepairMode();
    QTRY_COMPARE(tasks.checks.size(), 1);
    QVERIFY(service->isUpdateTaskActive());

    // Runs the destructor here, so that its effects can be examined while the flags and the future
    // still exist.
    service.reset();
    if (honoursCancel) {
        QVERIFY(sawCancel.load());
        QVERIFY(tasks.future.isFinished());
    } else {
        // The controller gave up waiting instead of hanging on a task that never ends.
        QVERIFY(!tasks.future.isFinished());
    }
    // Lets the stubborn worker leave its loop. The wait that follows is essential: without it the
    // thread could read release after this stack frame is gone.
    release = true;
    tasks.future.waitForFinished();
}

// Another program holds the settings file when the controller starts: it chooses no project and
// counts nothing down until the file can be read, then takes the stored default.
void TestLauncherState::lockedSettingsHoldTheStart()
{
    // The same settings instance serves the whole test process. The default project is stored
    // before the other program takes the lock, so that the controller has something to find later.
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    settings.setDefaultProjectPath(m_project);
    QProcess holder;
    // The macro must expand to a string literal, or QStringLiteral won't compile. The helper
    // prints "held" once it has the file; waiting for that line ensures the lock is in place
    // before the controller initializes.
    holder.start(QStringLiteral(VANTREL_LOCK_HOLDER), {AppPaths::databasePath(), QStringLiteral("exclusive")});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held")); // CR LF from a Windows program

    LauncherService service;
    service.initialize();
    QVERIFY(service.isWaitingForSettings());
    QCOMPARE(service.state(), LauncherState::Idle);
    QVERIFY(service.projectPath().isEmpty());
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.setCountdownSecondMs(20);
    // The request is remembered, not dropped: there is no second start() below, yet the countdown
    // begins once the file is free.
    service.start();
    QVERIFY(states.isEmpty());
    QVERIFY(!TestSupport::countdownTicks(service, 200));

    holder.write("go\n");
    holder.closeWriteChannel();
    // When the helper has exited, the file is free again. QTRY_COMPARE then gives the controller
    // time to notice this through its event loop.
    QVERIFY(holder.waitForFinished(10000));
    QTRY_COMPARE(service.state(), LauncherState::Countdown);
    QCOMPARE(service.projectPath(), m_project);
    QVERIFY(!service.isWaitingForSettings());
    QCOMPARE(statesOf(states), QList<State>({LauncherState::Countdown}));
    // The same wait that saw nothing while the settings were awaited sees the countdown now.
    QVERIFY(TestSupport::countdownTicks(service, 1000));
    // Clears the stored default, since a controller initialized by a later test would otherwise
    // pick it up.
    settings.setDefaultProjectPath(QString());
}

// Creates a QCoreApplication rather than a GUI application: timers, futures and processes get
// their event loop without any display.
QTEST_GUILESS_MAIN(TestLauncherState)
// The offer the controller keeps moves only through its named steps.
void TestLauncherState::countdownLengthFromOutside_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("seconds");

    QTest::newRow("nothing-asked") << "" << "offscreen" << 5;
    QTest::newRow("shorter-without-a-screen") << "1" << "offscreen" << 1;
    QTest::newRow("the-default-without-a-screen") << "5" << "offscreen" << 5;
    QTest::newRow("on-windows-screen-never-shorter") << "1" << "windows" << 5;
    QTest::newRow("on-x11-screen-never-shorter") << "2" << "xcb" << 5;
    QTest::newRow("zero-refused") << "0" << "offscreen" << 5;
    QTest::newRow("negative-refused") << "-3" << "offscreen" << 5;
    QTest::newRow("longer-refused") << "60" << "offscreen" << 5;
    QTest::newRow("not-a-number") << "1s" << "offscreen" << 5;
}

// lengthFor() takes the platform name as an argument, so the rows for real screens can be checked
// here although no GUI is running.
void TestLauncherState::countdownLengthFromOutside()
{
    QFETCH(QString, requested);
    QFETCH(QString, platform);
    QFETCH(int, seconds);
    QCOMPARE(LaunchCountdown::lengthFor(requested, platform), seconds);
}

// Repeats the pattern of countdownSignalSequence() with a length of 2, showing that the set value
// replaces the default both in start() and in the ticks.
void TestLauncherState::countdownOfSetLength()
{
    LauncherService service;
    service.initialize();
    service.setProjectPath(m_sandbox->home() + QStringLiteral("/gone/missing.yslib"));
    service.setCountdownSeconds(2);
    QSignalSpy countdown(&service, &LauncherService::countdownChanged);
    QSignalSpy precheck(&service, &LauncherService::precheckFailed);
    service.start();
    QCOMPARE(service.secondsRemaining(), 2);
    service.tickCountdown();
    QCOMPARE(precheck.count(), 0);
    service.tickCountdown();
    // Two signals from start(), two for the tick to 1 and one for the tick to 0. The precheck
    // fails on that second tick, not before.
    QCOMPARE(intsOf(countdown), QList<int>({2, 2, 1, 1, 0}));
    QCOMPARE(precheck.count(), 1);
}

// Each row lists the steps to apply and the full state expected afterwards. The status travels as
// int, so the enum needs no metatype for the column.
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
    // forget() clears the status, the manifest, the summary and the reminder, but the handled mark
    // survives.
    QTest::newRow("other-project-keeps-handled")
        << QStringList{"offer", "remind", "handled", "forget"} << int(UpdateOfferState::Unchecked) << true << false
        << "" << "";
    QTest::newRow("remind-later") << QStringList{"offer", "remind"} << int(UpdateOfferState::Offered) << false
                                  << true << "usb" << "offer text";
    QTest::newRow("setup-ends-the-offer") << QStringList{"offer", "setup"} << int(UpdateOfferState::NothingNew)
                                          << true << false << "usb" << "offer text";
    // Closing after a setup turns an offer into NothingNew, but without an earlier check the
    // status stays Unchecked. Either way the offer ends up handled.
    QTest::newRow("setup-without-check") << QStringList{"setup"} << int(UpdateOfferState::Unchecked) << true
                                         << false << "" << "";
}

// Replays the steps on a fresh UpdateOfferState and compares every property at the end. The two
// manifests differ in source, which shows whether renew() replaced the first one.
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
    // A step name that matches no branch is skipped without an error, so a new step needs a branch
    // here before a row uses it.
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
    // isOffered() and checkDone() are derived from the status: NothingNew counts as a finished
    // check without an offer, Unchecked as neither.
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
    // The window excludes its end: with a start at 1000000 and a length of 30000, 1029999 is still
    // inside and 1030000 is not. end() has already been called, so the start time must survive it.
    QVERIFY(run.startedWithin(1000000 + 29999, 30000));
    QVERIFY(!run.startedWithin(1000000 + 30000, 30000));
    QCOMPARE(run.startedMs(), qint64(1000000));
}

#include "tst_launcherstate.moc"
