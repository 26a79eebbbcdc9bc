#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "fakelauncher.h"
#include "launchertestsupport.h"
#include "ui/updateselectiondialog.h"
#include "updatewindowrig.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>

// The window's keyboard and its close: Escape and the close button in every state, with and
// without a running runtime or update task; the focus on the banner, the tab order, Enter in the
// path field and in the selection dialog. And its language: Qt's own buttons, the flags at every
// scale, the Chinese log lines and findings in the English interface.

using State = LauncherState::State;
using namespace UpdateWindowRig;

namespace {

const QString kRuntimeQuestion =
    QStringLiteral("The runtime is running. Closing the launcher stops it. Close anyway?");
const QString kTaskQuestion =
    QStringLiteral("An update task is running. Closing the launcher cancels it. Close anyway?");

// The offscreen platform warns about every size-hint change; that noise hides real warnings.
QtMessageHandler g_defaultHandler = nullptr;

void dropPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    g_defaultHandler(type, context, message);
}

QString nameOf(State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(state));
}

// The messages logged since line `first` of this run, without their stamps.
QStringList loggedSince(int first)
{
    QStringList messages;
    const QStringList lines = LauncherLog::instance().lines().mid(first);
    for (const QString &line : lines)
        messages << line.mid(20).trimmed();
    return messages;
}

// What Tab reaches, in the order it reaches it, starting at `first`.
QList<QWidget *> tabCycle(QWidget *window, QWidget *first)
{
    QList<QWidget *> seen;
    first->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 40; ++step) {
        QWidget *focused = window->focusWidget();
        if (!focused || (step > 0 && focused == first))
            break;
        seen << focused;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return seen;
}

// The widgets Tab should stop at, top to bottom and left to right as they are drawn.
QList<QWidget *> visualOrder(QWidget *window)
{
    QList<QWidget *> widgets;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isVisibleTo(window) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            widgets << widget;
    }
    std::stable_sort(widgets.begin(), widgets.end(), [window](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(window, QPoint(0, 0));
        const QPoint pb = b->mapTo(window, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return widgets;
}

QStringList names(const QList<QWidget *> &widgets)
{
    QStringList result;
    for (const QWidget *widget : widgets)
        result << widget->objectName();
    return result;
}

} // namespace

class TestWindowKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void escapeAndClose_data();
    void escapeAndClose();
    void bannerTakesFocusOnce();
    void tabOrderFollowsLayout_data();
    void tabOrderFollowsLayout();
    void enterInPathFieldLaunches();
    void selectionDialogKeys_data();
    void selectionDialogKeys();
    void qtTextsFollowLanguage_data();
    void qtTextsFollowLanguage();
    void flagsDrawnForEveryScale_data();
    void flagsDrawnForEveryScale();
    void englishInterfaceShowsNoChineseLines();

private:
    std::unique_ptr<LauncherService> makeService();

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    QTemporaryDir m_noUpdates;
    QString m_project;
    QString m_other;
};

void TestWindowKeys::initTestCase()
{
    g_defaultHandler = qInstallMessageHandler(dropPlatformNoise);
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noUpdates.path()));
    qunsetenv("VANTREL_UPDATE_HOST");
    AppPaths::ensureLayout();
    QVERIFY(SettingsDatabase::instance().open());
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));
    m_other = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineB/lineB.yslib"));
    QVERIFY(installCatalogue());
    QVERIFY(QFileInfo(QStringLiteral(VANTREL_IDLE_TARGET)).isFile());
}

void TestWindowKeys::init()
{
    TestSupport::removeFakeTargets();
    TestSupport::writeCorePlugin(true);
    LocaleManager::instance().setLocale(QStringLiteral("en"));
}

std::unique_ptr<LauncherService> TestWindowKeys::makeService()
{
    auto service = std::make_unique<LauncherService>();
    service->initialize();
    service->setProjectPath(m_project);
    return service;
}

void TestWindowKeys::escapeAndClose_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("running"); // "runtime", "task" or nothing
    QTest::addColumn<QString>("action");  // "escape" or "close" (the title bar's button, Alt+F4)
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("logged");

    const QList<State> states = {LauncherState::Idle,        LauncherState::Countdown, LauncherState::Precheck,
                                 LauncherState::UpdateCheck, LauncherState::ApplyingUpdate,
                                 LauncherState::Launch,      LauncherState::Monitor,   LauncherState::RepairMode,
                                 LauncherState::Failed};
    // Nothing that a close would stop: Escape closes as in any dialog, and nobody is asked.
    for (State state : states) {
        const QString name = nameOf(state);
        QTest::newRow(qPrintable(QStringLiteral("escape-closes-in-") + name))
            << state << QString() << "escape" << false << false << QString()
            << QStringLiteral("Window closed (Escape) in state %1.").arg(name);
        QTest::newRow(qPrintable(QStringLiteral("close-in-") + name))
            << state << QString() << "close" << false << false << QString()
            << QStringLiteral("Window closed (close) in state %1.").arg(name);
    }

    // The runtime runs: after a launch, and in repair mode entered by F8 while it runs.
    const QString runtime = QStringLiteral("runtime");
    const QString task = QStringLiteral("task");
    const QList<QPair<State, QString>> risky = {
        {LauncherState::Monitor, runtime},         {LauncherState::RepairMode, runtime},
        {LauncherState::Countdown, task},          {LauncherState::UpdateCheck, task},
        {LauncherState::ApplyingUpdate, task},     {LauncherState::RepairMode, task},
    };
    for (const auto &entry : risky) {
        const QString name = nameOf(entry.first);
        const QString what = entry.second == runtime ? QStringLiteral("the runtime is running")
                                                     : QStringLiteral("an update task is active");
        const QString question = entry.second == runtime ? kRuntimeQuestion : kTaskQuestion;
        const QString row = entry.second + QLatin1Char('-') + name;
        QTest::newRow(qPrintable(QStringLiteral("escape-ignored-") + row))
            << entry.first << entry.second << "escape" << true << true << QString()
            << QStringLiteral("Escape ignored in state %1: %2.").arg(name, what);
        QTest::newRow(qPrintable(QStringLiteral("close-declined-") + row))
            << entry.first << entry.second << "close" << false << true << question
            << QStringLiteral("Window close declined in state %1: %2.").arg(name, what);
        QTest::newRow(qPrintable(QStringLiteral("close-confirmed-") + row))
            << entry.first << entry.second << "close" << true << false << question
            << QStringLiteral("Window closed (close) in state %1 while %2, confirmed by the operator.").arg(name, what);
    }
}

void TestWindowKeys::escapeAndClose()
{
    QFETCH(State, state);
    QFETCH(QString, running);
    QFETCH(QString, action);
    QFETCH(bool, answerYes);
    QFETCH(bool, stillOpen);
    QFETCH(QString, question);
    QFETCH(QString, logged);

    FakeLauncher launcher;
    launcher.project = m_project;
    DialogProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    launcher.targetRunning = running == QLatin1String("runtime");
    if (running == QLatin1String("task"))
        launcher.runTask(QStringLiteral("apply_0a1b2c3d"), true);
    launcher.moveTo(state);
    window.answerYes = answerYes;
    const int first = LauncherLog::instance().lines().size();

    if (action == QLatin1String("escape"))
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        window.close();

    QCOMPARE(window.isVisible(), stillOpen);
    if (question.isEmpty()) {
        QVERIFY(window.questions.isEmpty());
    } else {
        QCOMPARE(window.questions.size(), 1);
        QCOMPARE(window.questions.first().title, QStringLiteral("Close the launcher"));
        QCOMPARE(window.questions.first().text, question);
    }
    // One line for every close and every refusal, naming the state it happened in.
    QCOMPARE(loggedSince(first), QStringList{logged});
    // A close asks nothing of the controller: what runs is stopped by the controller's own end.
    QCOMPARE(launcher.calls, QStringList());
}

void TestWindowKeys::bannerTakesFocusOnce()
{
    FakeLauncher launcher;
    launcher.project = m_project;
    DialogProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    launcher.moveTo(LauncherState::RepairMode);
    auto *updateNow = window.widget<QPushButton>("updateNowButton");
    auto *edit = window.widget<QLineEdit>("projectPathEdit");
    QVERIFY(window.focusWidget() != updateNow);

    launcher.offer(true, LauncherState::UsbBanner);
    QVERIFY(window.widget<QWidget>("updateBanner")->isVisible());
    QCOMPARE(window.focusWidget(), updateNow);
    QTest::keyClick(updateNow, Qt::Key_Return); // its own key: the selection dialog comes up
    QCOMPARE(window.dialogsShown, 1);

    // Once it is there, a refresh leaves the focus where the operator put it.
    edit->setFocus(Qt::MouseFocusReason);
    emit launcher.updatePromptChanged(LauncherState::UsbBanner);
    QCOMPARE(window.focusWidget(), edit);

    // The banner goes while it has the focus (an update task starts): the focus stays with the
    // window, not on the language button that comes next, where Space would switch the language.
    updateNow->setFocus(Qt::TabFocusReason);
    launcher.runTask(QStringLiteral("apply_0a1b2c3d"), true);
    QVERIFY(!window.widget<QWidget>("updateBanner")->isVisible());
    QVERIFY(window.focusWidget() != window.widget<QToolButton>("localeButton"));
    QVERIFY(!window.focusWidget() || window.focusWidget() == &window);
    const QString before = LocaleManager::instance().currentLocale();
    QTest::keyClick(&window, Qt::Key_Space);
    QCOMPARE(LocaleManager::instance().currentLocale(), before);
}

void TestWindowKeys::tabOrderFollowsLayout_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("offer"); // prompt mode of an online offer; None: no offer
    QTest::addColumn<bool>("taskActive");
    QTest::addColumn<QString>("mustReach");

    QTest::newRow("repair-mode-with-banner") << LauncherState::RepairMode << int(LauncherState::OnlineBanner)
                                             << false << "updateNowButton remindLaterButton launchNowButton";
    QTest::newRow("failed-with-badge") << LauncherState::Failed << int(LauncherState::BadgeOnly) << false
                                       << "hasUpdateButton browseButton launchNowButton";
    QTest::newRow("countdown-log") << LauncherState::Countdown << int(LauncherState::None) << false
                                   << "localeButton logView";
    QTest::newRow("task-running") << LauncherState::ApplyingUpdate << int(LauncherState::None) << true
                                  << "cancelTaskButton";
}

void TestWindowKeys::tabOrderFollowsLayout()
{
    QFETCH(State, state);
    QFETCH(int, offer);
    QFETCH(bool, taskActive);
    QFETCH(QString, mustReach);

    FakeLauncher launcher;
    launcher.project = m_project;
    DialogProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (offer != LauncherState::None)
        launcher.offer(false, LauncherState::UpdatePromptMode(offer));
    launcher.runTask(taskActive ? QStringLiteral("apply_0a1b2c3d") : QString(), taskActive);
    launcher.moveTo(state);

    const QList<QWidget *> expected = visualOrder(&window);
    QVERIFY(!expected.isEmpty());
    const QList<QWidget *> cycle = tabCycle(&window, expected.first());
    QCOMPARE(names(cycle), names(expected));
    // Every button the operator can see and use is one of them.
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&window) && button->isEnabled())
            QVERIFY2(cycle.contains(button), qPrintable(button->objectName()));
    }
    for (const QString &name : mustReach.split(QLatin1Char(' ')))
        QVERIFY2(names(cycle).contains(name), qPrintable(name));
}

void TestWindowKeys::enterInPathFieldLaunches()
{
    auto service = makeService();
    DialogProbe window(service.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_F8);
    QCOMPARE(service->state(), LauncherState::RepairMode);
    auto *edit = window.widget<QLineEdit>("projectPathEdit");
    auto *launchNow = window.widget<QPushButton>("launchNowButton");

    edit->setFocus(Qt::TabFocusReason);
    QVERIFY(launchNow->isDefault());
    QVERIFY(!window.widget<QPushButton>("browseButton")->isDefault());
    edit->selectAll();
    QTest::keyClicks(edit, m_other);
    QTest::keyClick(edit, Qt::Key_Return);

    QVERIFY2(window.fileDialogQuestion.isEmpty(), qPrintable(window.fileDialogQuestion.join(QLatin1Char('|'))));
    QCOMPARE(service->projectPath(), m_other);
    // The launch ran: with no runtime beside the launcher it ends in the launch failure.
    QTRY_COMPARE_WITH_TIMEOUT(service->state(), LauncherState::Failed, 10000);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.first().title, QStringLiteral("Launch failed"));
}

void TestWindowKeys::selectionDialogKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("projectAvailable");
    QTest::addColumn<int>("result");

    QTest::newRow("enter-applies") << int(Qt::Key_Return) << true << int(QDialog::Accepted);
    QTest::newRow("keypad-enter-applies") << int(Qt::Key_Enter) << true << int(QDialog::Accepted);
    QTest::newRow("escape-cancels") << int(Qt::Key_Escape) << true << int(QDialog::Rejected);
    QTest::newRow("enter-applies-with-nothing-to-tick") << int(Qt::Key_Return) << false << int(QDialog::Accepted);
}

void TestWindowKeys::selectionDialogKeys()
{
    QFETCH(int, key);
    QFETCH(bool, projectAvailable);
    QFETCH(int, result);

    UpdateAvailability items;
    items.project.available = projectAvailable;
    items.runtime.available = true;
    UpdateSelectionDialog dialog(items);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons->button(QDialogButtonBox::Ok)->isDefault());
    QWidget *focused = dialog.focusWidget();
    QVERIFY(focused);
    QVERIFY(qobject_cast<QCheckBox *>(focused));

    dialog.setResult(-1);
    QTest::keyClick(focused, Qt::Key(key));
    QCOMPARE(dialog.result(), result);
    QVERIFY(!dialog.isVisible());
}

void TestWindowKeys::qtTextsFollowLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");

    QTest::newRow("chinese") << "zh_CN" << QStringLiteral("确定") << QStringLiteral("取消");
    QTest::newRow("english") << "en" << "OK" << "Cancel";
}

void TestWindowKeys::qtTextsFollowLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);

    // Switched there and back, so that the catalogue follows each switch rather than the first.
    LocaleManager::instance().setLocale(locale == QLatin1String("en") ? QStringLiteral("zh_CN") : QStringLiteral("en"));
    LocaleManager::instance().setLocale(locale);
    UpdateAvailability items;
    items.project.available = true;
    UpdateSelectionDialog dialog(items);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), ok);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), cancel);
}

void TestWindowKeys::flagsDrawnForEveryScale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("flag");

    QTest::newRow("english") << "en" << "EN";
    QTest::newRow("chinese") << "zh_CN" << "CH";
}

void TestWindowKeys::flagsDrawnForEveryScale()
{
    QFETCH(QString, locale);
    QFETCH(QString, flag);

    LocaleManager::instance().setLocale(locale);
    auto service = makeService();
    DialogProbe window(service.get());
    auto *button = window.widget<QToolButton>("localeButton");
    const QIcon icon = button->icon();
    QCOMPARE(button->iconSize(), QSize(28, 28));
    // At 2x and 3x the button gets the drawing made for it, not the 28-pixel one blown up.
    const struct { int ratio; int size; const char *suffix; } scales[] = {
        {1, 28, ".png"}, {2, 56, "@2x.png"}, {3, 84, "@3x.png"}};
    for (const auto &scale : scales) {
        // What the style asks for the button's 28 x 28 on a screen of that ratio: Qt 6 asks by
        // logical size and ratio, Qt 5 (with high-DPI pixmaps) by the pixels.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const QPixmap picked = icon.pixmap(button->iconSize(), qreal(scale.ratio));
#else
        const QPixmap picked = icon.pixmap(button->iconSize() * scale.ratio);
#endif
        // Compared pixel by pixel: the file name alone gives the read image a pixel ratio.
        QImage drawn = QImage(QStringLiteral(":/") + flag + QLatin1String(scale.suffix))
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(1);
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn.size(), QSize(scale.size, scale.size));
        QImage shown = picked.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(1);
        QCOMPARE(shown, drawn);
    }
}

void TestWindowKeys::englishInterfaceShowsNoChineseLines()
{
    // A project whose registered script is missing fails its precheck with a finding.
    const QString broken = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineC/lineC.yslib"));
    QVERIFY(QFile::remove(QFileInfo(broken).absolutePath() + QStringLiteral("/main.ys")));
    FakeTaskController controller;
    LauncherService *service = controller.service.get();
    service->initialize();
    service->setProjectPath(broken);
    service->setCountdownSecondMs(600000);
    DialogProbe window(service);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    service->start();
    QCOMPARE(service->state(), LauncherState::Countdown);

    LauncherLog::append(QStringLiteral("已读取在线 manifest：https://127.0.0.1/m.json"));
    auto *pane = window.widget<QPlainTextEdit>("logView");
    QTRY_VERIFY2(pane->toPlainText().endsWith(QStringLiteral("Online manifest read: https://127.0.0.1/m.json")),
                 qPrintable(pane->toPlainText()));

    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    controller.tasks.finishCheck();
    QTRY_VERIFY(!service->isUpdateTaskActive());
    service->enterRepairMode();
    QCOMPARE(service->state(), LauncherState::RepairMode);
    service->launchNow();
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.first().title, QStringLiteral("Precheck failed"));
    QVERIFY2(window.boxes.first().text.contains(QStringLiteral("referenced file does not exist: main.ys")),
             qPrintable(window.boxes.first().text));
    QVERIFY2(!window.boxes.first().text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))),
             qPrintable(window.boxes.first().text));
}

QTEST_MAIN(TestWindowKeys)
#include "tst_windowkeys.moc"
