#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "fakelauncher.h"
#include "launcherwindowcase.h"
#include "launchertestsupport.h"
#include "windowprobe.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

// The window through the launch flow: what each state shows, the countdown, launching and its
// failures, the keys, the log pane, and the project and folder buttons.

using State = LauncherState::State;
using Mode = LauncherState::UpdatePromptMode;

namespace {

const QStringList kShowHideWidgets = {
    QStringLiteral("countdownLabel"), QStringLiteral("logView"),         QStringLiteral("projectPanel"),
    QStringLiteral("busyBar"),        QStringLiteral("updateTaskPanel"), QStringLiteral("updateBanner"),
    QStringLiteral("hasUpdateButton"),
};

const QStringList kTaskGuardedButtons = {
    QStringLiteral("updateNowButton"), QStringLiteral("remindLaterButton"), QStringLiteral("skipVersionButton"),
    QStringLiteral("hasUpdateButton"), QStringLiteral("launchNowButton"),
};

void refresh(LauncherWindow &window)
{
    QVERIFY(QMetaObject::invokeMethod(&window, "refreshUi"));
}

// Stands in for the desktop: records the folders and files the window asks to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class TestLauncherWindow : public LauncherWindowCase
{
    Q_OBJECT

private slots:
    void visibilityFollowsState_data();
    void visibilityFollowsState();
    void countdownHidesStatusUntilStateChanges();
    void countdownEndsInPrecheckWarning();
    void emptyProjectCannotLaunch();
    void launchTakesEditAndSkipFlag_data();
    void launchTakesEditAndSkipFlag();
    void typedPathWaitsForLaunch();
    void targetExitReport_data();
    void targetExitReport();
    void failureLoggedBeforeBox_data();
    void failureLoggedBeforeBox();
    void launchFailureLoggedWhileBoxOpen();
    void keysInEveryState_data();
    void keysInEveryState();
    void logPaneShowsThisRun_data();
    void logPaneShowsThisRun();
    void browseForProject_data();
    void browseForProject();
    void openFolders_data();
    void openFolders();
};

void TestLauncherWindow::visibilityFollowsState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("taskActive");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<bool>("statusShown");

    const bool t = true;
    const bool f = false;
    QTest::newRow("idle") << LauncherState::Idle << f << LauncherState::None << f << f << "" << t;
    QTest::newRow("countdown") << LauncherState::Countdown << f << LauncherState::None << f << f
                               << "countdownLabel logView" << f;
    QTest::newRow("countdown-banner-offer") << LauncherState::Countdown << t << LauncherState::OnlineBanner << f
                                            << f << "countdownLabel logView updateBanner" << f;
    QTest::newRow("precheck") << LauncherState::Precheck << f << LauncherState::None << f << f << "" << t;
    QTest::newRow("precheck-with-offer") << LauncherState::Precheck << t << LauncherState::UsbBanner << t << f
                                         << "projectPanel updateBanner" << t;
    QTest::newRow("update-check") << LauncherState::UpdateCheck << f << LauncherState::None << f << f
                                  << "busyBar" << t;
    QTest::newRow("update-check-task-running") << LauncherState::UpdateCheck << f << LauncherState::None << f
                                               << t << "updateTaskPanel" << t;
    QTest::newRow("update-check-with-offer") << LauncherState::UpdateCheck << t << LauncherState::OnlineBanner
                                             << f << f << "projectPanel busyBar updateBanner" << t;
    QTest::newRow("update-check-badge-only-in-repair") << LauncherState::UpdateCheck << t << LauncherState::BadgeOnly
                                                       << f << f << "projectPanel busyBar" << t;
    QTest::newRow("applying-update") << LauncherState::ApplyingUpdate << t << LauncherState::None << f << f
                                     << "busyBar" << t;
    QTest::newRow("applying-update-task-hides-banner")
        << LauncherState::ApplyingUpdate << t << LauncherState::OnlineBanner << f << t << "updateTaskPanel" << t;
    QTest::newRow("launch") << LauncherState::Launch << f << LauncherState::None << f << f << "" << t;
    QTest::newRow("monitor") << LauncherState::Monitor << f << LauncherState::None << f << f << "" << t;
    QTest::newRow("monitor-badge-stays-hidden") << LauncherState::Monitor << t << LauncherState::BadgeOnly << f
                                                << f << "" << t;
    QTest::newRow("repair-mode") << LauncherState::RepairMode << f << LauncherState::None << f << f
                                 << "projectPanel" << t;
    QTest::newRow("repair-mode-offline-banner") << LauncherState::RepairMode << t << LauncherState::UsbBanner
                                                << t << f << "projectPanel updateBanner" << t;
    QTest::newRow("repair-mode-offer-without-prompt") << LauncherState::RepairMode << t << LauncherState::None
                                                      << f << f << "projectPanel" << t;
    QTest::newRow("repair-mode-banner-mode-without-offer")
        << LauncherState::RepairMode << f << LauncherState::OnlineBanner << f << f << "projectPanel" << t;
    QTest::newRow("repair-mode-badge") << LauncherState::RepairMode << t << LauncherState::BadgeOnly << f << f
                                       << "projectPanel hasUpdateButton" << t;
    QTest::newRow("repair-mode-badge-offline-offer") << LauncherState::RepairMode << t << LauncherState::BadgeOnly
                                                     << t << f << "projectPanel" << t;
    QTest::newRow("failed") << LauncherState::Failed << f << LauncherState::None << f << f << "projectPanel" << t;
    QTest::newRow("failed-badge") << LauncherState::Failed << t << LauncherState::BadgeOnly << f << f
                                  << "projectPanel hasUpdateButton" << t;
}

void TestLauncherWindow::visibilityFollowsState()
{
    QFETCH(State, state);
    QFETCH(bool, offered);
    QFETCH(Mode, mode);
    QFETCH(bool, offline);
    QFETCH(bool, taskActive);
    QFETCH(QString, visible);
    QFETCH(bool, statusShown);

    FakeLauncher launcher;
    launcher.project = m_project;
    WindowProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A prompt mode without an offer shows no banner either.
    launcher.offered = offered;
    launcher.usb = offline;
    launcher.mode = mode;
    launcher.runTask(taskActive ? QStringLiteral("apply_0a1b2c3d") : QString(), taskActive);
    launcher.moveTo(state);
    launcher.say(QStringLiteral("状态：第三工位"));

    const QStringList expected = visible.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : kShowHideWidgets) {
        QWidget *widget = window.widget<QWidget>(qPrintable(name));
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(widget->isVisibleTo(&window) == expected.contains(name), qPrintable(name));
    }
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(window.widget<QPushButton>(qPrintable(name))->isEnabled() == !taskActive, qPrintable(name));
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(),
             statusShown ? QStringLiteral("状态：第三工位") : QString());
    if (expected.contains(QStringLiteral("busyBar"))) {
        QCOMPARE(window.widget<QProgressBar>("busyBar")->minimum(), 0);
        QCOMPARE(window.widget<QProgressBar>("busyBar")->maximum(), 0);
    }
    QVERIFY(window.boxes.isEmpty());
    QCOMPARE(launcher.calls, QStringList());
}

void TestLauncherWindow::countdownHidesStatusUntilStateChanges()
{
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *status = window.widget<QLabel>("statusLabel");
    auto *countdown = window.widget<QLabel>("countdownLabel");

    service->start();
    QCOMPARE(service->state(), LauncherState::Countdown);
    QCOMPARE(countdown->text(), QStringLiteral("将在 5 秒后自动启动（F8 = 修复模式）"));
    QVERIFY(countdown->isVisible());
    QVERIFY(status->text().isEmpty());

    // A status that comes while counting down (here: nothing to cancel) stays out of the label.
    QSignalSpy statusSpy(service.get(), &LauncherService::statusChanged);
    service->cancelUpdateTask();
    QCOMPARE(statusSpy.count(), 1);
    QCOMPARE(service->statusText(), QStringLiteral("当前没有可取消的更新任务。"));
    service->tickCountdown();
    QCOMPARE(countdown->text(), QStringLiteral("将在 4 秒后自动启动（F8 = 修复模式）"));
    QVERIFY(status->text().isEmpty());

    QTest::keyClick(&window, Qt::Key_F8);
    QCOMPARE(service->state(), LauncherState::RepairMode);
    QCOMPARE(status->text(), service->statusText());
    QCOMPARE(status->text(), QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。"));
    QVERIFY(!countdown->isVisible());
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
}

void TestLauncherWindow::countdownEndsInPrecheckWarning()
{
    const QString missing = m_sandbox->home() + QStringLiteral("/gone/missing.yslib");
    auto service = makeService(missing);
    WindowProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    service->start();
    QVERIFY(window.widget<QWidget>("logView")->isVisible());
    for (int tick = 0; tick < 5; ++tick)
        service->tickCountdown();

    QCOMPARE(service->state(), LauncherState::RepairMode);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(window.boxes.at(0).title, QStringLiteral("预检失败"));
    QCOMPARE(window.boxes.at(0).text, service->statusText());
    QVERIFY(window.boxes.at(0).text.contains(missing));
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(), service->statusText());
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
    QVERIFY(!window.widget<QWidget>("logView")->isVisible());
    QVERIFY(!window.widget<QWidget>("countdownLabel")->isVisible());
}

void TestLauncherWindow::emptyProjectCannotLaunch()
{
    auto service = makeService(QString());
    QVERIFY(service->projectPath().isEmpty());
    WindowProbe window(service.get());
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：（无）"));
    QVERIFY(window.widget<QLineEdit>("projectPathEdit")->text().isEmpty());

    QVERIFY(QMetaObject::invokeMethod(&window, "onLaunchNow"));
    QCOMPARE(service->state(), LauncherState::Failed);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(window.boxes.at(0).title, QStringLiteral("启动失败"));
    QCOMPARE(window.boxes.at(0).text, QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：（无）"));
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisibleTo(&window));
}

void TestLauncherWindow::launchTakesEditAndSkipFlag_data()
{
    QTest::addColumn<QString>("typed"); // "{other}" stands for the second project
    QTest::addColumn<bool>("skipTicked");
    QTest::addColumn<bool>("pluginPresent");
    QTest::addColumn<bool>("expectOther");
    QTest::addColumn<QString>("expectedTitle");

    QTest::newRow("empty-edit-keeps-project") << "" << false << true << false << "启动失败";
    QTest::newRow("blank-edit-keeps-project") << " \t  " << false << true << false << "启动失败";
    QTest::newRow("typed-path-trimmed-and-taken") << "  {other}  " << false << true << true << "启动失败";
    QTest::newRow("skip-ticked-passes-missing-plugin") << "" << true << false << false << "启动失败";
    QTest::newRow("skip-unticked-missing-plugin-fails-precheck") << "   " << false << false << false << "预检失败";
}

void TestLauncherWindow::launchTakesEditAndSkipFlag()
{
    QFETCH(QString, typed);
    QFETCH(bool, skipTicked);
    QFETCH(bool, pluginPresent);
    QFETCH(bool, expectOther);
    QFETCH(QString, expectedTitle);

    TestSupport::writeCorePlugin(pluginPresent);
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    QTest::keyClick(&window, Qt::Key_F8);
    QCOMPARE(service->state(), LauncherState::RepairMode);

    window.widget<QLineEdit>("projectPathEdit")->setText(QString(typed).replace(QStringLiteral("{other}"), m_other));
    window.widget<QCheckBox>("skipCorePluginCheckBox")->setChecked(skipTicked);
    window.widget<QPushButton>("launchNowButton")->click();

    // No target is installed: a launch that gets past the precheck ends in the launch failure.
    QTRY_COMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.at(0).title, expectedTitle);
    QCOMPARE(service->projectPath(), expectOther ? m_other : m_project);
    QCOMPARE(window.widget<QLineEdit>("projectPathEdit")->text(), service->projectPath());
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：%1").arg(service->projectPath()));
}

void TestLauncherWindow::typedPathWaitsForLaunch()
{
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    auto *edit = window.widget<QLineEdit>("projectPathEdit");
    QCOMPARE(edit->text(), m_project);

    QTest::keyClicks(edit, QStringLiteral("/elsewhere"));
    QCOMPARE(service->projectPath(), m_project);
    refresh(window);
    QCOMPARE(edit->text(), m_project);
}

void TestLauncherWindow::targetExitReport_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<bool>("expectBox");

    QTest::newRow("clean-exit-no-box") << QByteArray("0") << false;
    QTest::newRow("exit-code-3-box") << QByteArray("3") << true;
    QTest::newRow("external-termination-box") << QByteArray("1") << true;
    QTest::newRow("crash-box") << QByteArray("crash") << true;
}

void TestLauncherWindow::targetExitReport()
{
    QFETCH(QByteArray, end);
    QFETCH(bool, expectBox);

    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    qputenv("FAKE_TARGET_END", end);
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy exited(service.get(), &LauncherService::targetExited);
    // The target may end before the test looks, so the panel is checked as Monitor is entered;
    // the window's own connection was made first and has already refreshed it.
    QList<bool> panelShownInMonitor;
    connect(service.get(), &LauncherService::stateChanged, &window, [&](State state) {
        if (state == LauncherState::Monitor)
            panelShownInMonitor << window.widget<QWidget>("projectPanel")->isVisible();
    });

    QTest::keyClick(&window, Qt::Key_F8);
    window.widget<QPushButton>("launchNowButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 15000);
    QCOMPARE(panelShownInMonitor, QList<bool>({false}));
    QCOMPARE(service->state(), LauncherState::Failed);
    const QString details = exited.at(0).at(1).toString();
    if (expectBox) {
        QCOMPARE(window.boxes.size(), 1);
        QCOMPARE(window.boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(window.boxes.at(0).title, QStringLiteral("目标进程提前退出"));
        QCOMPARE(window.boxes.at(0).text, details);
        QCOMPARE(details.count(QStringLiteral("Dump 目录：")), 1);
        QVERIFY(details.endsWith(QStringLiteral("\nDump 目录：") + AppPaths::dumpsDir()));
        QVERIFY(window.boxes.at(0).logWhenShown.contains(QStringLiteral("Target exited with code %1").arg(exited.at(0).at(0).toInt())));
    } else {
        QCOMPARE(exited.at(0).at(0).toInt(), 0);
        QVERIFY(window.boxes.isEmpty());
    }
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(), details);
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
    QVERIFY(window.widget<QPushButton>("launchNowButton")->isEnabled());
}

void TestLauncherWindow::failureLoggedBeforeBox_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expectedTitle");

    QTest::newRow("no-project") << "no-project" << "启动失败";
    QTest::newRow("no-runtime") << "no-runtime" << "启动失败";
    QTest::newRow("precheck-missing-plugin") << "precheck" << "预检失败";
    QTest::newRow("apply-without-verified-update") << "apply" << "更新失败";
}

// The box waits for the operator; the log and the status must already say why.
void TestLauncherWindow::failureLoggedBeforeBox()
{
    QFETCH(QString, failure);
    QFETCH(QString, expectedTitle);

    TestSupport::writeCorePlugin(failure != QLatin1String("precheck"));
    auto service = makeService(failure == QLatin1String("no-project") ? QString() : m_project);
    WindowProbe window(service.get());
    QTest::keyClick(&window, Qt::Key_F8);
    if (failure == QLatin1String("apply"))
        service->applySelectedUpdates();
    else
        window.widget<QPushButton>("launchNowButton")->click();

    // A launch that passes the precheck waits for the first update check.
    QTRY_COMPARE(window.boxes.size(), 1);
    const WindowProbe::Box &box = window.boxes.at(0);
    QCOMPARE(box.title, expectedTitle);
    QVERIFY(!box.text.isEmpty());
    QVERIFY2(box.logWhenShown.contains(box.text), qPrintable(box.logWhenShown));
    // A refused update request keeps the status line that asked the operator.
    if (failure != QLatin1String("apply"))
        QCOMPARE(box.statusWhenShown, box.text);
}

void TestLauncherWindow::launchFailureLoggedWhileBoxOpen()
{
    auto service = makeService(m_project);
    LauncherWindow window(service.get(), service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_F8);

    // Looks at the log while the real modal box is up, then closes it as the operator would.
    QString boxText;
    QByteArray logWhileOpen;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, &window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        watcher.stop();
        boxText = box->text();
        logWhileOpen = TestSupport::readFile(AppPaths::launcherLogPath());
        box->done(QMessageBox::Ok);
    });
    watcher.start(10);
    window.findChild<QPushButton *>(QStringLiteral("launchNowButton"))->click();

    QTRY_VERIFY(!boxText.isEmpty());
    QCOMPARE(service->state(), LauncherState::Failed);
    QVERIFY(boxText.contains(QStringLiteral("VantrelRuntime.exe")));
    QVERIFY2(QString::fromUtf8(logWhileOpen).replace(QLatin1String("\r\n"), QLatin1String("\n")).contains(boxText),
             logWhileOpen.constData());
}

void TestLauncherWindow::keysInEveryState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("taskActive");
    QTest::addColumn<int>("key");
    QTest::addColumn<State>("expectedState");
    QTest::addColumn<bool>("stillOpen");

    const QList<State> states = {LauncherState::Idle,        LauncherState::Countdown, LauncherState::Precheck,
                                 LauncherState::UpdateCheck, LauncherState::ApplyingUpdate,
                                 LauncherState::Launch,      LauncherState::Monitor,   LauncherState::RepairMode,
                                 LauncherState::Failed};
    for (State state : states) {
        const QByteArray name = QByteArray("f8-in-") + QMetaEnum::fromType<State>().valueToKey(state);
        QTest::newRow(name.constData()) << state << false << int(Qt::Key_F8) << LauncherState::RepairMode << true;
    }
    QTest::newRow("f8-refused-during-check-in-countdown")
        << LauncherState::Countdown << true << int(Qt::Key_F8) << LauncherState::Countdown << true;
    QTest::newRow("f8-refused-during-task") << LauncherState::ApplyingUpdate << true << int(Qt::Key_F8)
                                            << LauncherState::ApplyingUpdate << true;
    QTest::newRow("escape-closes-dialog") << LauncherState::RepairMode << false << int(Qt::Key_Escape)
                                          << LauncherState::RepairMode << false;
    QTest::newRow("f7-does-nothing") << LauncherState::Failed << false << int(Qt::Key_F7)
                                     << LauncherState::Failed << true;
}

void TestLauncherWindow::keysInEveryState()
{
    QFETCH(State, state);
    QFETCH(bool, taskActive);
    QFETCH(int, key);
    QFETCH(State, expectedState);
    QFETCH(bool, stillOpen);

    FakeLauncher launcher;
    launcher.project = m_project;
    WindowProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    launcher.runTask(taskActive ? QStringLiteral("check_0a1b2c3d") : QString(), taskActive);
    launcher.moveTo(state);
    // What the controller answers F8 with (its own tests hold it to that): refused during a task.
    launcher.onCall = [&launcher](const QString &call) {
        if (call != QLatin1String("enterRepairMode"))
            return;
        if (launcher.taskActive) {
            launcher.say(QStringLiteral("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。"));
        } else {
            launcher.moveTo(LauncherState::RepairMode);
            launcher.say(QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。"));
        }
    };

    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    press.ignore();
    QCoreApplication::sendEvent(&window, &press);

    QCOMPARE(launcher.calls, key == Qt::Key_F8 ? QStringList{QStringLiteral("enterRepairMode")} : QStringList());
    QCOMPARE(launcher.state(), expectedState);
    QCOMPARE(window.isVisible(), stillOpen);
    if (key == Qt::Key_F8) {
        QVERIFY(press.isAccepted());
        QVERIFY(window.boxes.isEmpty());
    }
    if (taskActive) {
        // The refusal is a status like any other: kept out of the label while counting down.
        QCOMPARE(window.widget<QLabel>("statusLabel")->text(),
                 state == LauncherState::Countdown ? QString() : launcher.statusText());
    } else if (expectedState == LauncherState::RepairMode) {
        QVERIFY(window.widget<QWidget>("projectPanel")->isVisibleTo(&window));
        QCOMPARE(window.widget<QLabel>("statusLabel")->text(), launcher.statusText());
    }
}

void TestLauncherWindow::logPaneShowsThisRun_data()
{
    QTest::addColumn<QStringList>("before");  // logged before the window is built
    QTest::addColumn<QStringList>("after");   // logged afterwards
    QTest::addColumn<bool>("fromWorker");     // the later lines come from another thread
    QTest::addColumn<bool>("replaceFile");    // launcher.log is rewritten by someone else afterwards
    QTest::addColumn<QByteArray>("licence");  // null: no licence file
    QTest::addColumn<QString>("expected");    // without time stamps; "{built-in}": the built-in licence

    const QStringList none;
    const QByteArray noLicence;
    const QString builtIn = QStringLiteral("{built-in}");
    QTest::newRow("no-log-built-in-licence") << none << none << false << false << noLicence << builtIn;
    QTest::newRow("earlier-lines-hidden") << QStringList{"earlier line"} << none << false << false << noLicence
                                          << builtIn;
    QTest::newRow("this-run-lines") << QStringList{"earlier line"} << QStringList{"Launching line A", "started"}
                                    << false << false << noLicence << "Launching line A\nstarted";
    QTest::newRow("multi-line-message-trimmed") << none << QStringList{"Precheck failed:\n  [error] a\n\n"} << false
                                                << false << noLicence << "Precheck failed:\n  [error] a";
    QTest::newRow("lines-from-a-worker") << none << QStringList{"已读取在线 manifest：x", "phase=check"} << true
                                         << false << noLicence << QStringLiteral("已读取在线 manifest：x\nphase=check");
    QTest::newRow("replaced-file-keeps-the-run") << QStringList{"earlier line"} << QStringList{"fresh"} << false
                                                 << true << noLicence << "fresh";
    QTest::newRow("utf8-run-text") << none << QStringList{QStringLiteral("修复模式：已跳过")} << false << false
                                   << noLicence << QStringLiteral("修复模式：已跳过");
    QTest::newRow("licence-file-trimmed") << none << none << false << false
                                          << QByteArray("\n  Licence of line A\nline two \n")
                                          << "Licence of line A\nline two";
    QTest::newRow("licence-file-utf8") << none << none << false << false << QString("许可协议\n").toUtf8()
                                       << QStringLiteral("许可协议");
    QTest::newRow("empty-licence-file-empty-pane") << none << none << false << false << QByteArray("") << "";
    QTest::newRow("run-log-wins-over-licence") << none << QStringList{"first line"} << false << false
                                               << QByteArray("Licence") << "first line";
}

void TestLauncherWindow::logPaneShowsThisRun()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, fromWorker);
    QFETCH(bool, replaceFile);
    QFETCH(QByteArray, licence);
    QFETCH(QString, expected);

    if (!licence.isNull())
        QVERIFY(TestSupport::writeFile(licencePath(), licence));
    auto service = makeService(m_project);
    for (const QString &message : qAsConst(before))
        LauncherLog::append(message);
    WindowProbe window(service.get());

    const auto logAfter = [&after]() {
        for (const QString &message : qAsConst(after))
            LauncherLog::append(message);
    };
    if (fromWorker)
        QtConcurrent::run(logAfter).waitForFinished();
    else
        logAfter();
    if (replaceFile)
        QVERIFY(TestSupport::writeFile(AppPaths::launcherLogPath(), "2024-05-02 09:00:00 another writer\n"));

    // Stamps differ from run to run; the pane is compared without them.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "),
                                          QRegularExpression::MultilineOption);
    const auto shown = [&window]() {
        return window.widget<QPlainTextEdit>("logView")->toPlainText().remove(stamp);
    };
    QTRY_COMPARE(shown(), expected == QLatin1String("{built-in}") ? kBuiltInLicenceZh : expected);
    refresh(window);
    QCOMPARE(shown(), expected == QLatin1String("{built-in}") ? kBuiltInLicenceZh : expected);
}

void TestLauncherWindow::browseForProject_data()
{
    QTest::addColumn<bool>("choose");

    QTest::newRow("cancelled-dialog-changes-nothing") << false;
    QTest::newRow("chosen-project-selected") << true;
}

void TestLauncherWindow::browseForProject()
{
    QFETCH(bool, choose);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    window.fileDialogAnswer = choose ? m_other : QString();
    QSignalSpy status(service.get(), &LauncherService::statusChanged);

    window.widget<QPushButton>("browseButton")->click();

    QCOMPARE(window.fileDialogQuestion,
             QStringList({QStringLiteral("选择 yslib 项目"), AppPaths::projectsDir(), QStringLiteral("项目文件 (*.yslib)")}));
    const QString expected = choose ? m_other : m_project;
    QCOMPARE(service->projectPath(), expected);
    QCOMPARE(window.widget<QLineEdit>("projectPathEdit")->text(), expected);
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：%1").arg(expected));
    QCOMPARE(status.isEmpty(), !choose);
}

void TestLauncherWindow::openFolders_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");

    QTest::newRow("launcher-log") << "openLogsButton" << AppPaths::launcherLogPath();
    QTest::newRow("dump-folder") << "openDumpsButton" << AppPaths::dumpsDir();
}

void TestLauncherWindow::openFolders()
{
    QFETCH(QString, button);
    QFETCH(QString, path);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    window.widget<QPushButton>(qPrintable(button))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(desktop.urls, QList<QUrl>({QUrl::fromLocalFile(path)}));
    QCOMPARE(service->state(), LauncherState::Idle);
}

QTEST_MAIN(TestLauncherWindow)
#include "tst_launcherwindow.moc"
