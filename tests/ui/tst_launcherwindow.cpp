/*
 * Drives the main window and compares what it shows, asks and logs with tables of expected
 * results. Tests that need one exact state put FakeLauncher behind the window and set it directly;
 * tests of a whole flow use a real LauncherService on a sandboxed installation. WindowProbe stands
 * for the window and gives the tests its message boxes, file dialog question and child widgets by
 * object name. The installation is made once and its log, licence, plug-in and locale are reset
 * before each row, so a row may change them freely. Expected texts are Chinese unless a test
 * switches the language.
 */
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "fakelauncher.h"
#include "launchertestsupport.h"
#include "windowprobe.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>
#include <QtTest>

using State = LauncherState::State;
using Mode = LauncherState::UpdatePromptMode;

namespace {

// Compared character by character with the log pane, in logPaneShowsThisRun() and in the
// "log-licence-text" row; the line breaks count too.
const QString kBuiltInLicenceZh = QStringLiteral(
    "本软件的使用受本安装所附许可协议的约束。\n"
    "使用本软件即表示您同意该许可协议的全部条款。\n"
    "许可协议全文位于应用程序目录下的 config/license.txt。\n"
    "如未找到该文件，请向软件供应商索取许可协议。");
const QString kBuiltInLicenceEn = QStringLiteral(
    "Use of this software is subject to the licence agreement supplied with this installation.\n"
    "By using this software you agree to all terms of that licence agreement.\n"
    "The full licence agreement is in config/license.txt under the application folder.\n"
    "If that file is missing, ask your software supplier for the licence agreement.");

// Checked in both directions by visibilityFollowsState(): a name in the row's list must be
// visible, and one that is missing from it must be hidden. A widget added here therefore affects
// the rows of that table.
const QStringList kShowHideWidgets = {
    QStringLiteral("countdownLabel"), QStringLiteral("logView"),         QStringLiteral("projectPanel"),
    QStringLiteral("busyBar"),        QStringLiteral("updateTaskPanel"), QStringLiteral("updateBanner"),
    QStringLiteral("hasUpdateButton"),
};

// These must be disabled while an update task runs and enabled otherwise, whatever the state. The
// check looks at the enabled flag alone, so it also covers buttons that are hidden at the time.
const QStringList kTaskGuardedButtons = {
    QStringLiteral("updateNowButton"), QStringLiteral("remindLaterButton"), QStringLiteral("skipVersionButton"),
    QStringLiteral("hasUpdateButton"), QStringLiteral("launchNowButton"),
};

QString licencePath()
{
    return TestSupport::Sandbox::appDir() + QStringLiteral("/config/license.txt");
}

QString installedCatalogue()
{
    return TestSupport::Sandbox::appDir() + QStringLiteral("/translations/vantrel_en.qm");
}

// Both sides are brought to one pixel format, as images of different formats do not compare equal.
// Size counts as well, so the resource has to be as large as what the icon yields for 28 by 28.
// The null check keeps a missing resource from equalling an empty icon.
bool sameImage(const QIcon &icon, const QString &resource)
{
    const QImage shown = icon.pixmap(28, 28).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = QImage(resource).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return !drawn.isNull() && shown == drawn;
}

// The offscreen platform warns about every size-hint change; that noise hides real warnings.
QtMessageHandler g_defaultHandler = nullptr;

// Filters by the complete text, so that a longer message containing it is still passed on. Other
// messages go to the handler that initTestCase() stored.
void dropPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    g_defaultHandler(type, context, message);
}

// Calls the slot by name, which fails at run time, not when compiling, if the slot is renamed. A
// failed QVERIFY is recorded against the running test but returns from this helper alone; the test
// itself goes on.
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
    // QDesktopServices finds the handler's method by the name "open", so it must remain a slot
    // with a single QUrl argument.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// Each test with a _data() partner runs once per row of that table, and init() runs before each of
// those runs. The members are made in initTestCase() or with the object and are shared by the
// rows; services and windows are local to a test, declared so that the window goes before the
// service it uses.
class TestLauncherWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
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
    void languageToggleRetranslates_data();
    void languageToggleRetranslates();
    void taskPanelBusyAfterLanguageChange();
    void builtWidgets_data();
    void builtWidgets();
    void layoutOrder_data();
    void layoutOrder();

private:
    std::unique_ptr<LauncherService> makeService(const QString &project);

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // Stays empty and is named as the root for offline updates. Being a member, the folder lasts
    // for the whole run and is deleted with the object.
    QTemporaryDir m_noUpdates;
    QString m_project;
    QString m_other;
};

void TestLauncherWindow::initTestCase()
{
    // Installed before anything else, and the returned handler kept, because dropPlatformNoise()
    // forwards the remaining messages to it.
    g_defaultHandler = qInstallMessageHandler(dropPlatformNoise);
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    // No offline update folder is ever found, so no offer interferes with the launch flow.
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noUpdates.path()));
    AppPaths::ensureLayout();
    QVERIFY(SettingsDatabase::instance().open());
    // Without the seeded demo the controller starts with no project at all.
    QVERIFY(QDir(AppPaths::projectsDir() + QStringLiteral("/demo")).removeRecursively());
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));
    m_other = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineB/lineB.yslib"));

    const QString built = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
    QVERIFY2(QFileInfo::exists(built), qPrintable(built));
    // The copy below refuses to replace an existing file, so a catalogue left by an earlier run
    // has to go first. The folder is created too, as copying does not create it.
    QFile::remove(installedCatalogue());
    QDir().mkpath(QFileInfo(installedCatalogue()).absolutePath());
    QVERIFY(QFile::copy(built, installedCatalogue()));
}

void TestLauncherWindow::init()
{
    QFile::remove(AppPaths::launcherLogPath());
    QFile::remove(licencePath());
    TestSupport::removeFakeTargets();
    TestSupport::writeCorePlugin(true);
    // targetExitReport() sets other endings through this variable; without the reset its last
    // value would carry over into later tests that start a target.
    qputenv("FAKE_TARGET_END", "0");
    // The language tests switch the locale for the whole process. A row that stops halfway would
    // otherwise leave English behind for tests that expect Chinese.
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));
}

void TestLauncherWindow::cleanupTestCase()
{
    TestSupport::removeFakeTargets();
    QFile::remove(licencePath());
    QFile::remove(installedCatalogue());
}

// The order is fixed: initialize() first, then the path, so that the test's project replaces
// whatever the service began with. The caller owns the service and must keep it alive longer than
// the window built on it.
std::unique_ptr<LauncherService> TestLauncherWindow::makeService(const QString &project)
{
    auto service = std::make_unique<LauncherService>();
    service->initialize();
    // Skipping the call for an empty string leaves the service without a project, as the demo is
    // gone; emptyProjectCannotLaunch() relies on that.
    if (!project.isEmpty())
        service->setProjectPath(project);
    return service;
}

// The "visible" column lists object names separated by spaces, drawn from kShowHideWidgets; names
// left out must be hidden, and an empty string means that none of them shows. "statusShown" is
// false in the countdown rows, where the countdown label takes the place of the status text.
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
    // During the countdown an offer adds the banner but not the project panel. In Precheck and
    // UpdateCheck, further down, an offer brings both, so the operator can act on it there.
    QTest::newRow("countdown-banner-offer") << LauncherState::Countdown << t << LauncherState::OnlineBanner << f
                                            << f << "countdownLabel logView updateBanner" << f;
    QTest::newRow("precheck") << LauncherState::Precheck << f << LauncherState::None << f << f << "" << t;
    QTest::newRow("precheck-with-offer") << LauncherState::Precheck << t << LauncherState::UsbBanner << t << f
                                         << "projectPanel updateBanner" << t;
    QTest::newRow("update-check") << LauncherState::UpdateCheck << f << LauncherState::None << f << f
                                  << "busyBar" << t;
    // A running task swaps the plain busy bar for the task panel; the two do not appear together
    // in this table.
    QTest::newRow("update-check-task-running") << LauncherState::UpdateCheck << f << LauncherState::None << f
                                               << t << "updateTaskPanel" << t;
    QTest::newRow("update-check-with-offer") << LauncherState::UpdateCheck << t << LauncherState::OnlineBanner
                                             << f << f << "projectPanel busyBar updateBanner" << t;
    // The offer opens the project panel, but the badge inside it stays hidden in this state. It
    // appears in the RepairMode and Failed rows.
    QTest::newRow("update-check-badge-only-in-repair") << LauncherState::UpdateCheck << t << LauncherState::BadgeOnly
                                                       << f << f << "projectPanel busyBar" << t;
    QTest::newRow("applying-update") << LauncherState::ApplyingUpdate << t << LauncherState::None << f << f
                                     << "busyBar" << t;
    // Even with an offer and a banner mode, a running task keeps the banner away. The row above
    // it, without a task, has no banner because its mode is None.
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
    // This row and the next take away one condition each: an offer without a banner mode, then a
    // banner mode without an offer. The banner needs both.
    QTest::newRow("repair-mode-offer-without-prompt") << LauncherState::RepairMode << t << LauncherState::None
                                                      << f << f << "projectPanel" << t;
    QTest::newRow("repair-mode-banner-mode-without-offer")
        << LauncherState::RepairMode << f << LauncherState::OnlineBanner << f << f << "projectPanel" << t;
    QTest::newRow("repair-mode-badge") << LauncherState::RepairMode << t << LauncherState::BadgeOnly << f << f
                                       << "projectPanel hasUpdateButton" << t;
    // Same state, offer and mode as the row before; only the offline flag differs.
    // FakeLauncher::hasUpdateBadge() then gives true && !true, which is false, and the button
    // stays hidden.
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

    // The window is built and shown while the fake is still idle, so what is checked later is how
    // it follows the signals, not how it starts up.
    FakeLauncher launcher;
    launcher.project = m_project;
    WindowProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A prompt mode without an offer shows no banner either.
    launcher.offered = offered;
    launcher.usb = offline;
    launcher.mode = mode;
    // The three fields above were written without a signal; the calls from here on are what makes
    // the window look again. The status comes last, so that the label has to deal with a text
    // arriving in the row's state.
    launcher.runTask(taskActive ? QStringLiteral("apply_0a1b2c3d") : QString(), taskActive);
    launcher.moveTo(state);
    launcher.say(QStringLiteral("状态：第三工位"));

    const QStringList expected = visible.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : kShowHideWidgets) {
        // The table works with QString while the lookup takes a plain C string, hence the
        // conversion. isVisibleTo() takes the parents up to the window into account, so the badge
        // counts as visible only when the project panel around it is shown too.
        QWidget *widget = window.widget<QWidget>(qPrintable(name));
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(widget->isVisibleTo(&window) == expected.contains(name), qPrintable(name));
    }
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(window.widget<QPushButton>(qPrintable(name))->isEnabled() == !taskActive, qPrintable(name));
    // The same text was sent in each row, so an empty label in the countdown rows means that the
    // window held it back.
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(),
             statusShown ? QStringLiteral("状态：第三工位") : QString());
    if (expected.contains(QStringLiteral("busyBar"))) {
        // A progress bar with minimum and maximum both 0 shows a moving busy indicator and no
        // percentage.
        QCOMPARE(window.widget<QProgressBar>("busyBar")->minimum(), 0);
        QCOMPARE(window.widget<QProgressBar>("busyBar")->maximum(), 0);
    }
    QVERIFY(window.boxes.isEmpty());
    // Following the state must be passive: a window that answered a signal with a command of its
    // own would leave an entry here.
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

    // The service begins with five seconds. They pass through tickCountdown() below, so the test
    // need not wait for the clock to see 5 become 4.
    service->start();
    QCOMPARE(service->state(), LauncherState::Countdown);
    QCOMPARE(countdown->text(), QStringLiteral("将在 5 秒后自动启动（F8 = 修复模式）"));
    QVERIFY(countdown->isVisible());
    QVERIFY(status->text().isEmpty());

    // A status that comes while counting down (here: nothing to cancel) stays out of the label.
    QSignalSpy statusSpy(service.get(), &LauncherService::statusChanged);
    service->cancelUpdateTask();
    // Proves that the status really was announced, so that the empty label further down is the
    // window's decision and not a signal that did not come.
    QCOMPARE(statusSpy.count(), 1);
    QCOMPARE(service->statusText(), QStringLiteral("当前没有可取消的更新任务。"));
    service->tickCountdown();
    QCOMPARE(countdown->text(), QStringLiteral("将在 4 秒后自动启动（F8 = 修复模式）"));
    QVERIFY(status->text().isEmpty());

    // Leaving the countdown must bring the status back to the label at once, along with the
    // project panel, and take the countdown away.
    QTest::keyClick(&window, Qt::Key_F8);
    QCOMPARE(service->state(), LauncherState::RepairMode);
    QCOMPARE(status->text(), service->statusText());
    QCOMPARE(status->text(), QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。"));
    QVERIFY(!countdown->isVisible());
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
}

void TestLauncherWindow::countdownEndsInPrecheckWarning()
{
    // A path below the sandbox's home folder that no step creates, so the precheck has to fail on
    // the project file.
    const QString missing = m_sandbox->home() + QStringLiteral("/gone/missing.yslib");
    auto service = makeService(missing);
    WindowProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    service->start();
    QVERIFY(window.widget<QWidget>("logView")->isVisible());
    // Five ticks use up the five seconds, and the last one runs the precheck. Its outcome is
    // compared without waiting, so it must be complete when the fifth call returns.
    for (int tick = 0; tick < 5; ++tick)
        service->tickCountdown();

    QCOMPARE(service->state(), LauncherState::RepairMode);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(window.boxes.at(0).title, QStringLiteral("预检失败"));
    // The box, the status label and the service must all give the same reason, and that reason
    // must name the missing path.
    QCOMPARE(window.boxes.at(0).text, service->statusText());
    QVERIFY(window.boxes.at(0).text.contains(missing));
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(), service->statusText());
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
    // The log pane was visible during the countdown, as checked before the ticks, and must give
    // way to the project panel afterwards.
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

    // Calls the slot by its name instead of clicking the button. The window is not shown in this
    // test, which is why the last check asks isVisibleTo() and not isVisible().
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

    // The box title tells how far the launch got: "启动失败" means that the precheck was passed and
    // the start failed, "预检失败" that the precheck stopped it. Each row ends in one of the two,
    // because no runtime is installed.
    QTest::newRow("empty-edit-keeps-project") << "" << false << true << false << "启动失败";
    QTest::newRow("blank-edit-keeps-project") << " \t  " << false << true << false << "启动失败";
    QTest::newRow("typed-path-trimmed-and-taken") << "  {other}  " << false << true << true << "启动失败";
    // Without the plug-in, the ticked box is what carries this launch past the precheck; the row
    // after it leaves the box unticked and stops there.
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

    // Replaces the plug-in that init() has just written. A row without it needs the change before
    // the launch, when the precheck looks.
    TestSupport::writeCorePlugin(pluginPresent);
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    QTest::keyClick(&window, Qt::Key_F8);
    QCOMPARE(service->state(), LauncherState::RepairMode);

    // The table is filled without knowing the project's full path, so the mark is replaced here. "
    // {other}  " becomes the path with two spaces on either side, which the window has to trim.
    window.widget<QLineEdit>("projectPathEdit")->setText(QString(typed).replace(QStringLiteral("{other}"), m_other));
    window.widget<QCheckBox>("skipCorePluginCheckBox")->setChecked(skipTicked);
    window.widget<QPushButton>("launchNowButton")->click();

    // No target is installed: a launch that gets past the precheck ends in the launch failure.
    QTRY_COMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.at(0).title, expectedTitle);
    QCOMPARE(service->projectPath(), expectOther ? m_other : m_project);
    // The edit field must end up with the path the service holds: blank input is replaced by the
    // current project and the typed path appears without its spaces.
    QCOMPARE(window.widget<QLineEdit>("projectPathEdit")->text(), service->projectPath());
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：%1").arg(service->projectPath()));
}

void TestLauncherWindow::typedPathWaitsForLaunch()
{
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    auto *edit = window.widget<QLineEdit>("projectPathEdit");
    QCOMPARE(edit->text(), m_project);

    // Typing alone must not reach the service. The refresh afterwards writes the service's path
    // into the field again, so text that has not been used for a launch is lost.
    QTest::keyClicks(edit, QStringLiteral("/elsewhere"));
    QCOMPARE(service->projectPath(), m_project);
    refresh(window);
    QCOMPARE(edit->text(), m_project);
}

void TestLauncherWindow::targetExitReport_data()
{
    // The value goes to the fake target through FAKE_TARGET_END: a number is the exit code, and
    // "crash" stands for an abnormal end. Code 0 is the one row without a box.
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

    // init() removed the fake targets, so the runtime has to be written before the launch; without
    // it the test would end in a start failure and no exit would be reported.
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    qputenv("FAKE_TARGET_END", end);
    auto service = makeService(m_project);
    WindowProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Set up before the launch, since the target may be gone within moments and a spy does not see
    // signals sent before it exists.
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
    // A real process has to start and end here, which can take longer than the usual waiting time,
    // so the limit is set to 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 15000);
    // One entry, and it is false: Monitor was entered exactly once, with the project panel hidden
    // at that moment.
    QCOMPARE(panelShownInMonitor, QList<bool>({false}));
    // Holds for the clean exit as well. A target that ends leaves the launcher in Failed even with
    // code 0; the exit code decides about the box, not about the state.
    QCOMPARE(service->state(), LauncherState::Failed);
    const QString details = exited.at(0).at(1).toString();
    if (expectBox) {
        QCOMPARE(window.boxes.size(), 1);
        QCOMPARE(window.boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(window.boxes.at(0).title, QStringLiteral("目标进程提前退出"));
        QCOMPARE(window.boxes.at(0).text, details);
        // The folder line must appear once and, by the next check, close the text. A second layer
        // that added the line again would make the count 2.
        QCOMPARE(details.count(QStringLiteral("Dump 目录：")), 1);
        QVERIFY(details.endsWith(QStringLiteral("\nDump 目录：") + AppPaths::dumpsDir()));
        // logWhenShown is the log as it stood when the box came up, so the exit has to be written
        // down before the operator is asked to confirm it.
        QVERIFY(window.boxes.at(0).logWhenShown.contains(QStringLiteral("Target exited with code %1").arg(exited.at(0).at(0).toInt())));
    } else {
        QCOMPARE(exited.at(0).at(0).toInt(), 0);
        QVERIFY(window.boxes.isEmpty());
    }
    QCOMPARE(window.widget<QLabel>("statusLabel")->text(), details);
    QVERIFY(window.widget<QWidget>("projectPanel")->isVisible());
    // After the exit the operator must be able to try again: the panel is back and the launch
    // button can be used.
    QVERIFY(window.widget<QPushButton>("launchNowButton")->isEnabled());
}

void TestLauncherWindow::failureLoggedBeforeBox_data()
{
    // The first column is a keyword that the test turns into a set-up: no project, no runtime
    // installed, a missing plug-in, or an update request that has nothing verified to apply.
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

    // Just the "precheck" row goes without the plug-in; in the others a missing one would stop the
    // launch earlier and change the title.
    TestSupport::writeCorePlugin(failure != QLatin1String("precheck"));
    auto service = makeService(failure == QLatin1String("no-project") ? QString() : m_project);
    WindowProbe window(service.get());
    QTest::keyClick(&window, Qt::Key_F8);
    // The request goes straight to the service, as there is no offer here and the banner with its
    // button is not shown.
    if (failure == QLatin1String("apply"))
        service->applySelectedUpdates();
    else
        window.widget<QPushButton>("launchNowButton")->click();

    // A launch that passes the precheck waits for the first update check.
    QTRY_COMPARE(window.boxes.size(), 1);
    const WindowProbe::Box &box = window.boxes.at(0);
    QCOMPARE(box.title, expectedTitle);
    QVERIFY(!box.text.isEmpty());
    // The complete box text must be found in the log, so a shortened or differently worded log
    // line does not pass. On failure the log is printed.
    QVERIFY2(box.logWhenShown.contains(box.text), qPrintable(box.logWhenShown));
    // A refused update request keeps the status line that asked the operator.
    if (failure != QLatin1String("apply"))
        QCOMPARE(box.statusWhenShown, box.text);
}

void TestLauncherWindow::launchFailureLoggedWhileBoxOpen()
{
    auto service = makeService(m_project);
    // Takes the real window class and not the probe, so that an actual message box opens. The
    // service is passed twice because it serves as both the view and the commands.
    LauncherWindow window(service.get(), service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_F8);

    // Looks at the log while the real modal box is up, then closes it as the operator would.
    QString boxText;
    QByteArray logWhileOpen;
    // An open modal box runs an event loop of its own and holds up the code that opened it. A
    // timer still fires in that loop, which lets the test look at the box from the inside.
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, &window, [&] {
        // Nothing is modal until the launch has failed, so the early ticks find no box and simply
        // wait for the next one.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first, so that the steps below run once for this box. The log is read before
        // done(), while the operator would still be looking at the message.
        watcher.stop();
        boxText = box->text();
        logWhileOpen = TestSupport::readFile(AppPaths::launcherLogPath());
        box->done(QMessageBox::Ok);
    });
    watcher.start(10);
    // The box may open only after the click has returned, so the check below waits for the text
    // that the timer picks up.
    window.findChild<QPushButton *>(QStringLiteral("launchNowButton"))->click();

    QTRY_VERIFY(!boxText.isEmpty());
    QCOMPARE(service->state(), LauncherState::Failed);
    QVERIFY(boxText.contains(QStringLiteral("VantrelRuntime.exe")));
    // Line ends in the log may be CR LF while the box uses LF. Without the replacement, a message
    // of several lines would not be found on Windows.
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
    // One row for each listed state, named after the enum key, such as "f8-in-Idle". A new state
    // has to be added to the list by hand.
    for (State state : states) {
        const QByteArray name = QByteArray("f8-in-") + QMetaEnum::fromType<State>().valueToKey(state);
        QTest::newRow(name.constData()) << state << false << int(Qt::Key_F8) << LauncherState::RepairMode << true;
    }
    // While a task runs, F8 is still passed on as a command but the state must not change. The
    // countdown row matters because the refusal then arrives as a status during the countdown.
    QTest::newRow("f8-refused-during-check-in-countdown")
        << LauncherState::Countdown << true << int(Qt::Key_F8) << LauncherState::Countdown << true;
    QTest::newRow("f8-refused-during-task") << LauncherState::ApplyingUpdate << true << int(Qt::Key_F8)
                                            << LauncherState::ApplyingUpdate << true;
    // The one row in which the window ends up closed. The state stays as it was, so closing is not
    // a command to the controller.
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
    // The starting point is set before onCall is given, so that the callback deals with nothing
    // but what the key press causes.
    launcher.runTask(taskActive ? QStringLiteral("check_0a1b2c3d") : QString(), taskActive);
    launcher.moveTo(state);
    // What the controller answers F8 with (its own tests hold it to that): refused during a task.
    launcher.onCall = [&launcher](const QString &call) {
        if (call != QLatin1String("enterRepairMode"))
            return;
        // Reads taskActive when the command arrives. The real refusal leaves the state alone and
        // just sets a status, which is what this branch does.
        if (launcher.taskActive) {
            launcher.say(QStringLiteral("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。"));
        } else {
            launcher.moveTo(LauncherState::RepairMode);
            launcher.say(QStringLiteral("修复模式：选择 yslib、查看日志或手动启动。"));
        }
    };

    // A fresh key event counts as accepted. Clearing that first gives isAccepted() below a
    // meaning: the window must have accepted the key itself.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    press.ignore();
    QCoreApplication::sendEvent(&window, &press);

    // F8 is handed over exactly once in each state; the other keys must not reach the controller.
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

    // Without a value a QByteArray is null, which is how a row says that no licence file exists.
    // QByteArray("") is empty but not null and stands for a file without content.
    const QStringList none;
    const QByteArray noLicence;
    const QString builtIn = QStringLiteral("{built-in}");
    QTest::newRow("no-log-built-in-licence") << none << none << false << false << noLicence << builtIn;
    // What was logged before the window existed is not shown. The pane falls back to the licence,
    // just as in the row without a log.
    QTest::newRow("earlier-lines-hidden") << QStringList{"earlier line"} << none << false << false << noLicence
                                          << builtIn;
    QTest::newRow("this-run-lines") << QStringList{"earlier line"} << QStringList{"Launching line A", "started"}
                                    << false << false << noLicence << "Launching line A\nstarted";
    // The two line breaks at the end go, but the break and the indentation inside the message
    // stay.
    QTest::newRow("multi-line-message-trimmed") << none << QStringList{"Precheck failed:\n  [error] a\n\n"} << false
                                                << false << noLicence << "Precheck failed:\n  [error] a";
    QTest::newRow("lines-from-a-worker") << none << QStringList{"已读取在线 manifest：x", "phase=check"} << true
                                         << false << noLicence << QStringLiteral("已读取在线 manifest：x\nphase=check");
    // The new line must remain although the file's contents are replaced after it was logged, and
    // the other writer's line must not appear.
    QTest::newRow("replaced-file-keeps-the-run") << QStringList{"earlier line"} << QStringList{"fresh"} << false
                                                 << true << noLicence << "fresh";
    QTest::newRow("utf8-run-text") << none << QStringList{QStringLiteral("修复模式：已跳过")} << false << false
                                   << noLicence << QStringLiteral("修复模式：已跳过");
    QTest::newRow("licence-file-trimmed") << none << none << false << false
                                          << QByteArray("\n  Licence of line A\nline two \n")
                                          << "Licence of line A\nline two";
    QTest::newRow("licence-file-utf8") << none << none << false << false << QString("许可协议\n").toUtf8()
                                       << QStringLiteral("许可协议");
    // An empty licence file counts as a licence: the pane is empty and the built-in text does not
    // step in.
    QTest::newRow("empty-licence-file-empty-pane") << none << none << false << false << QByteArray("") << "";
    // Both sources are present here; a single line from this run is enough to displace the
    // licence.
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

    // Written before the window is built. Only null is left out, so the row with an empty licence
    // does create its file.
    if (!licence.isNull())
        QVERIFY(TestSupport::writeFile(licencePath(), licence));
    auto service = makeService(m_project);
    for (const QString &message : qAsConst(before))
        LauncherLog::append(message);
    // Building the window marks the start of "this run" for the pane: the lines above come too
    // early, those below must be shown.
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
    // The pattern matches at the start of each line, so every stamped line loses its stamp while
    // continuation lines of a longer message stay whole.
    const auto shown = [&window]() {
        return window.widget<QPlainTextEdit>("logView")->toPlainText().remove(stamp);
    };
    // Retried until the text fits, as the pane may fill a little later. The comparison is for the
    // entire content, so an extra line fails it too.
    QTRY_COMPARE(shown(), expected == QLatin1String("{built-in}") ? kBuiltInLicenceZh : expected);
    // A refresh that changes nothing must neither empty the pane nor add the lines a second time.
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
    // An empty answer is what a cancelled dialog gives. The current project must then stay
    // selected in the service, the field and the label.
    window.fileDialogAnswer = choose ? m_other : QString();
    QSignalSpy status(service.get(), &LauncherService::statusChanged);

    window.widget<QPushButton>("browseButton")->click();

    // The question is compared in full: the title, the folder the dialog starts in and the file
    // filter, in that order.
    QCOMPARE(window.fileDialogQuestion,
             QStringList({QStringLiteral("选择 yslib 项目"), AppPaths::projectsDir(), QStringLiteral("项目文件 (*.yslib)")}));
    const QString expected = choose ? m_other : m_project;
    QCOMPARE(service->projectPath(), expected);
    QCOMPARE(window.widget<QLineEdit>("projectPathEdit")->text(), expected);
    QCOMPARE(window.widget<QLabel>("projectLabel")->text(), QStringLiteral("项目：%1").arg(expected));
    // A chosen project must announce a status, and a cancelled dialog must stay silent; both cases
    // are held in one line.
    QCOMPARE(status.isEmpty(), !choose);
}

void TestLauncherWindow::openFolders_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");

    // The log button opens the log file itself, while the dump button opens a folder.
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
    // Takes over "file" addresses for the length of the click, so that nothing opens on the
    // machine running the tests. It is unset right after, before the recorder goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    window.widget<QPushButton>(qPrintable(button))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(desktop.urls, QList<QUrl>({QUrl::fromLocalFile(path)}));
    // Opening a folder is not part of the launch flow and leaves the service in its first state.
    QCOMPARE(service->state(), LauncherState::Idle);
}

void TestLauncherWindow::languageToggleRetranslates_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("widget"); // empty: the window itself
    QTest::addColumn<QString>("aspect");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");

    // Most rows use repair mode; the countdown label has a row of its own state because it has no
    // text to compare elsewhere. "{v}" in the title rows is replaced by the version suffix in the
    // test.
    const State repair = LauncherState::RepairMode;
    QTest::newRow("window-title") << repair << "" << "title" << "Vantrel 启动器" << "Vantrel Launcher";
    QTest::newRow("title-label") << repair << "titleLabel" << "text" << "Vantrel 启动器{v}" << "Vantrel Launcher{v}";
    QTest::newRow("project-label") << repair << "projectLabel" << "text" << "项目：（无）" << "Project: (none)";
    QTest::newRow("status-label") << repair << "statusLabel" << "text" << "修复模式：选择 yslib、查看日志或手动启动。"
                                  << "Repair mode: choose a yslib, view the log or launch manually.";
    QTest::newRow("countdown-label") << LauncherState::Countdown << "countdownLabel" << "text"
                                     << "将在 5 秒后自动启动（F8 = 修复模式）"
                                     << "Launching automatically in 5 s (F8 = repair mode)";
    QTest::newRow("skip-plugin-box") << repair << "skipCorePluginCheckBox" << "text" << "跳过核心插件预检（有风险）"
                                     << "Skip the core plug-in precheck (risky)";
    QTest::newRow("browse-button") << repair << "browseButton" << "text" << "浏览 yslib…" << "Browse yslib…";
    QTest::newRow("logs-button") << repair << "openLogsButton" << "text" << "打开启动日志" << "Open launcher log";
    QTest::newRow("dumps-button") << repair << "openDumpsButton" << "text" << "打开 dump 目录" << "Open dump folder";
    QTest::newRow("launch-button") << repair << "launchNowButton" << "text" << "立即启动" << "Launch now";
    QTest::newRow("update-now-button") << repair << "updateNowButton" << "text" << "立即更新" << "Update now";
    QTest::newRow("remind-button") << repair << "remindLaterButton" << "text" << "稍后提醒" << "Remind me later";
    QTest::newRow("skip-version-button") << repair << "skipVersionButton" << "text" << "跳过此版本"
                                         << "Skip this version";
    QTest::newRow("has-update-button") << repair << "hasUpdateButton" << "text" << "有更新" << "Update available";
    QTest::newRow("cancel-task-button") << repair << "cancelTaskButton" << "text" << "取消更新任务"
                                        << "Cancel update task";
    QTest::newRow("task-title") << repair << "taskTitleLabel" << "text" << "更新任务" << "Update task";
    QTest::newRow("log-placeholder") << repair << "logView" << "placeholder" << "启动日志（本次会话）"
                                     << "Launcher log (this session)";
    QTest::newRow("log-licence-text") << repair << "logView" << "plain" << kBuiltInLicenceZh << kBuiltInLicenceEn;
    // The tool tip names the language a click leads to, whereas the icon in the next row stands
    // for the current one: CH.png while the window is Chinese.
    QTest::newRow("locale-tool-tip") << repair << "localeButton" << "toolTip" << "Switch to English"
                                     << "Switch to Chinese (中文)";
    QTest::newRow("locale-icon") << repair << "localeButton" << "icon" << "CH.png" << "EN.png";
    // Both columns are empty because the text depends on the versions. shownText() compares the
    // label with the service's own summary and returns an empty string when they agree.
    QTest::newRow("version-label") << repair << "versionLabel" << "summary" << "" << "";
}

namespace {

// What the window shows for one aspect of one widget, in a form the table can name.
QString shownText(const WindowProbe &window, const LauncherService &service, const QString &name,
                  const QString &aspect)
{
    if (name.isEmpty())
        return window.windowTitle();
    QWidget *widget = window.widget<QWidget>(qPrintable(name));
    if (!widget)
        return QStringLiteral("<no widget %1>").arg(name);
    if (aspect == QLatin1String("toolTip"))
        return widget->toolTip();
    // The casts are unchecked, so these aspects may be used in the table only with the log pane,
    // and "icon" only with the tool button.
    if (aspect == QLatin1String("placeholder"))
        return static_cast<QPlainTextEdit *>(widget)->placeholderText();
    if (aspect == QLatin1String("plain"))
        return static_cast<QPlainTextEdit *>(widget)->toPlainText();
    if (aspect == QLatin1String("icon")) {
        const QIcon icon = static_cast<QToolButton *>(widget)->icon();
        // Turns the picture into a file name the table can hold. The picture is compared by its
        // pixels, since an icon does not tell which file it came from.
        for (const QString &file : {QStringLiteral("CH.png"), QStringLiteral("EN.png")}) {
            if (sameImage(icon, QStringLiteral(":/") + file))
                return file;
        }
        return QStringLiteral("<unknown icon>");
    }
    // "stale" marks a label that still shows a summary in the previous language after a switch.
    if (aspect == QLatin1String("summary"))
        return static_cast<QLabel *>(widget)->text() == service.versionSummary() ? QString() : QStringLiteral("stale");
    // Reached by the "text" rows. Labels and buttons share no common text() method, so each kind
    // is tried in turn; the check box counts as a button.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return QStringLiteral("<no text>");
}

} // namespace

void TestLauncherWindow::languageToggleRetranslates()
{
    QFETCH(State, state);
    QFETCH(QString, widget);
    QFETCH(QString, aspect);
    QFETCH(QString, chinese);
    QFETCH(QString, english);

    // Provides a service whose update tasks the test completes by hand, so no real check can bring
    // in a result or a status at an unexpected moment.
    FakeTaskController controller;
    LauncherService *service = controller.service.get();
    service->initialize();
    const QString version = service->launcherVersion();
    // A version of 1.2.3 gives the suffix " v1.2.3". Without a version the suffix is empty, and
    // the title stands alone with no stray "v".
    const QString suffix = version.isEmpty() ? QString() : QStringLiteral(" v") + version;
    chinese.replace(QStringLiteral("{v}"), suffix);
    english.replace(QStringLiteral("{v}"), suffix);

    // Stretches one countdown second to 600000 ms, ten minutes, so the label still says 5 seconds
    // at the end of both language switches. It has to be set before start().
    service->setCountdownSecondMs(600000);
    if (state == LauncherState::Countdown)
        service->start();
    else
        service->enterRepairMode();
    // The check either start asks for finds nothing; the status is the state's own again.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    // Finishing the check and waiting for the task to end keeps its texts and disabled buttons out
    // of the comparison. refreshStatus() then replaces whatever status the check left behind.
    controller.tasks.finishCheck();
    QTRY_VERIFY(!service->isUpdateTaskActive());
    service->refreshStatus();
    QCOMPARE(service->state(), state);
    WindowProbe window(service);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *localeButton = window.widget<QToolButton>("localeButton");
    QCOMPARE(shownText(window, *service, widget, aspect), chinese);

    localeButton->click();
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("en"));
    // A new translator reaches the widgets through language change events, so the text may follow
    // a little after the click. The locale itself has changed at once, as the line above requires.
    QTRY_COMPARE(shownText(window, *service, widget, aspect), english);

    // The way back is checked too, since a text translated once and then stored would pass the
    // first switch and remain English here.
    localeButton->click();
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("zh_CN"));
    QTRY_COMPARE(shownText(window, *service, widget, aspect), chinese);
}

void TestLauncherWindow::taskPanelBusyAfterLanguageChange()
{
    FakeLauncher launcher;
    launcher.project = m_project;
    WindowProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The task has to run before the report, because the fake sends the progress with the id
    // stored here.
    launcher.runTask(QStringLiteral("check_0a1b2c3d"), true);
    launcher.moveTo(LauncherState::UpdateCheck);
    auto *bar = window.widget<QProgressBar>("taskProgressBar");

    launcher.report({UpdateTaskProgress::Phase::Download, UpdateTaskProgress::Detail::VerifyOk, 37});
    QVERIFY(window.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 37);

    window.widget<QToolButton>("localeButton")->click();
    // The language change discards the 37 percent: the bar returns to the busy form, from 0 to 0,
    // and stays so until another report arrives, which this test does not send.
    QTRY_COMPARE(bar->maximum(), 0);
    QCOMPARE(bar->minimum(), 0);
    QVERIFY(window.widget<QWidget>("updateTaskPanel")->isVisible());
    // The task panel has its own bar, so the general one must not reappear when the texts are
    // renewed.
    QVERIFY(!window.widget<QWidget>("busyBar")->isVisible());
    // The language change asked the controller for its texts anew.
    QCOMPARE(launcher.calls, QStringList{QStringLiteral("refreshStatus")});
}

void TestLauncherWindow::builtWidgets_data()
{
    QTest::addColumn<QString>("widget"); // empty: the window itself
    // A Qt property; "parent": the parent's object name; "fontStep": point sizes above the default
    // font of its class, and the weight.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // Each row pins a single property of a freshly built window, so a change in appearance shows
    // up as one named row. Style sheets are compared as whole strings, spaces included.
    QTest::newRow("window-size") << "" << "size" << QVariant(QSize(640, 360));
    // Read as two points larger than the default font for a label, in bold; the test builds the
    // same form from the actual font.
    QTest::newRow("title-bigger-bold") << "titleLabel" << "fontStep" << QVariant("2 bold");
    QTest::newRow("status-wraps") << "statusLabel" << "wordWrap" << QVariant(true);
    QTest::newRow("busy-bar-no-text") << "busyBar" << "textVisible" << QVariant(false);
    QTest::newRow("path-edit-editable") << "projectPathEdit" << "readOnly" << QVariant(false);
    QTest::newRow("path-edit-in-panel") << "projectPathEdit" << "parent" << QVariant("projectPanel");
    QTest::newRow("skip-box-unticked") << "skipCorePluginCheckBox" << "checked" << QVariant(false);
    QTest::newRow("skip-box-in-panel") << "skipCorePluginCheckBox" << "parent" << QVariant("projectPanel");
    QTest::newRow("browse-in-panel") << "browseButton" << "parent" << QVariant("projectPanel");
    QTest::newRow("logs-in-panel") << "openLogsButton" << "parent" << QVariant("projectPanel");
    QTest::newRow("dumps-in-panel") << "openDumpsButton" << "parent" << QVariant("projectPanel");
    QTest::newRow("launch-in-panel") << "launchNowButton" << "parent" << QVariant("projectPanel");
    QTest::newRow("locale-auto-raise") << "localeButton" << "autoRaise" << QVariant(true);
    QTest::newRow("locale-icon-size") << "localeButton" << "iconSize" << QVariant(QSize(28, 28));
    QTest::newRow("locale-no-text") << "localeButton" << "text" << QVariant(QString());
    QTest::newRow("log-read-only") << "logView" << "readOnly" << QVariant(true);
    QTest::newRow("log-min-height") << "logView" << "minimumHeight" << QVariant(120);
    QTest::newRow("banner-style")
        << "updateBanner" << "styleSheet"
        << QVariant("#updateBanner { background-color: #e3f2fd; border: 1px solid #90caf9; border-radius: 4px; "
                    "padding: 6px; }");
    QTest::newRow("banner-label-wraps") << "bannerLabel" << "wordWrap" << QVariant(true);
    QTest::newRow("banner-label-in-banner") << "bannerLabel" << "parent" << QVariant("updateBanner");
    QTest::newRow("update-now-in-banner") << "updateNowButton" << "parent" << QVariant("updateBanner");
    QTest::newRow("remind-in-banner") << "remindLaterButton" << "parent" << QVariant("updateBanner");
    QTest::newRow("skip-version-in-banner") << "skipVersionButton" << "parent" << QVariant("updateBanner");
    QTest::newRow("has-update-flat") << "hasUpdateButton" << "flat" << QVariant(true);
    QTest::newRow("has-update-style") << "hasUpdateButton" << "styleSheet"
                                      << QVariant("QPushButton { color: #1565c0; text-align: left; }");
    QTest::newRow("has-update-in-panel") << "hasUpdateButton" << "parent" << QVariant("projectPanel");
    QTest::newRow("task-panel-style")
        << "updateTaskPanel" << "styleSheet"
        << QVariant("#updateTaskPanel { background-color: #fff8e1; border: 1px solid #ffcc80; border-radius: 4px; "
                    "padding: 6px; }");
    QTest::newRow("task-title-in-panel") << "taskTitleLabel" << "parent" << QVariant("updateTaskPanel");
    QTest::newRow("task-detail-wraps") << "taskDetailLabel" << "wordWrap" << QVariant(true);
    QTest::newRow("task-detail-in-panel") << "taskDetailLabel" << "parent" << QVariant("updateTaskPanel");
    QTest::newRow("task-bar-text") << "taskProgressBar" << "textVisible" << QVariant(true);
    QTest::newRow("task-bar-in-panel") << "taskProgressBar" << "parent" << QVariant("updateTaskPanel");
    QTest::newRow("cancel-in-panel") << "cancelTaskButton" << "parent" << QVariant("updateTaskPanel");
}

void TestLauncherWindow::builtWidgets()
{
    QFETCH(QString, widget);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    // The cast gives both branches of the condition one common type; the window itself is meant
    // when the name is empty.
    QObject *object = widget.isEmpty() ? static_cast<QObject *>(&window) : window.widget<QWidget>(qPrintable(widget));
    QVERIFY2(object, qPrintable(widget));
    QVariant actual;
    if (property == QLatin1String("parent")) {
        actual = object->parent()->objectName();
    } else if (property == QLatin1String("fontStep")) {
        const QFont font = static_cast<QWidget *>(object)->font();
        // Measured against the default for the widget's class, so the row holds on machines with
        // different base fonts: 11 points over a base of 9 gives 2, and so does 12 over 10.
        const int base = QApplication::font(static_cast<QWidget *>(object)).pointSize();
        // Qt 5 numbers the bold weight 75, Qt 6 700; both name it QFont::Bold.
        const QString weight = font.weight() == QFont::Bold ? QStringLiteral("bold") : QString::number(font.weight());
        actual = QStringLiteral("%1 %2").arg(font.pointSize() - base).arg(weight);
    } else {
        actual = object->property(qPrintable(property));
    }
    // Reading an unknown property gives an invalid value. This check reports a misspelt name in
    // the table as such, instead of as a wrong value.
    QVERIFY2(actual.isValid(), qPrintable(property));
    QCOMPARE(actual, expected);
}

namespace {

// A layout as one line: widgets by object name, "+N" for a stretch factor, "@top"-style alignments,
// "stretch" for a spacer and nested layouts in brackets.
QString describeLayout(QLayout *layout)
{
    if (!layout)
        return QStringLiteral("<no layout>");
    // Null for layouts that are not boxes, such as a grid; those have no stretch per item in this
    // sense, and the factor is then left out of the text.
    auto *box = qobject_cast<QBoxLayout *>(layout);
    QStringList parts;
    for (int i = 0; i < layout->count(); ++i) {
        // An item is a widget, a nested layout or a spacer, and the cases below are tried in that
        // order. A nested layout is described by the same function, so brackets can be nested to
        // whatever depth the window uses.
        QLayoutItem *item = layout->itemAt(i);
        QString part;
        if (item->widget())
            part = item->widget()->objectName();
        else if (item->layout())
            part = QLatin1Char('[') + describeLayout(item->layout()) + QLatin1Char(']');
        else
            part = QStringLiteral("stretch");
        // The factor is written for widgets alone and only when it is above 0, so a plain entry in
        // the table means the default stretch.
        if (item->widget() && box && box->stretch(i) > 0)
            part += QStringLiteral("+%1").arg(box->stretch(i));
        const Qt::Alignment align = item->alignment();
        // Several flags may be set on one item and are written in a fixed order, left, top,
        // bottom. The countdown label therefore reads "countdownLabel@left@bottom". Other
        // alignments do not appear in the text.
        if (align & Qt::AlignLeft)
            part += QStringLiteral("@left");
        if (align & Qt::AlignTop)
            part += QStringLiteral("@top");
        if (align & Qt::AlignBottom)
            part += QStringLiteral("@bottom");
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

void TestLauncherWindow::layoutOrder_data()
{
    QTest::addColumn<QString>("container"); // empty: the window itself
    QTest::addColumn<QString>("expected");

    // The first bracket is the title row: the title takes the spare width through its factor of 1,
    // and the language button sits at the top. The word "stretch" near the end is a spacer that
    // takes up height when the panels above are hidden.
    QTest::newRow("window") << ""
                            << "[titleLabel+1 localeButton@top] projectLabel versionLabel statusLabel busyBar "
                               "updateTaskPanel updateBanner logView projectPanel stretch "
                               "[countdownLabel@left@bottom stretch]";
    QTest::newRow("project-panel") << "projectPanel"
                                   << "projectPathEdit skipCorePluginCheckBox hasUpdateButton@left "
                                      "[browseButton openLogsButton openDumpsButton launchNowButton]";
    QTest::newRow("update-banner") << "updateBanner"
                                   << "bannerLabel [updateNowButton remindLaterButton skipVersionButton stretch]";
    QTest::newRow("task-panel") << "updateTaskPanel"
                                << "taskTitleLabel taskDetailLabel taskProgressBar [stretch cancelTaskButton]";
}

void TestLauncherWindow::layoutOrder()
{
    QFETCH(QString, container);
    QFETCH(QString, expected);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    QWidget *widget = container.isEmpty() ? &window : window.widget<QWidget>(qPrintable(container));
    QVERIFY2(widget, qPrintable(container));
    // The description covers hidden widgets as well, so this works without showing the window. It
    // is compared as a whole: a widget that is added, moved or renamed needs its row in the table
    // adjusted.
    QCOMPARE(describeLayout(widget->layout()), expected);
}

// Creates the application object that widgets require before any test runs. Two classes in this
// source file use Q_OBJECT, so their generated code has to be included after them.
QTEST_MAIN(TestLauncherWindow)
#include "tst_launcherwindow.moc"
