#include "env/localemanager.h"
#include "fakelauncher.h"
#include "launchertestsupport.h"
#include "launcherwindowcase.h"
#include "windowprobe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QtTest>

// The window as built: its widgets and their properties, the order of its layouts, and its texts
// in both languages.

using State = LauncherState::State;

namespace {

bool sameImage(const QIcon &icon, const QString &resource)
{
    const QImage shown = icon.pixmap(28, 28).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = QImage(resource).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return !drawn.isNull() && shown == drawn;
}

} // namespace

class TestWindowLayout : public LauncherWindowCase
{
    Q_OBJECT

private slots:
    void languageToggleRetranslates_data();
    void languageToggleRetranslates();
    void taskPanelBusyAfterLanguageChange();
    void builtWidgets_data();
    void builtWidgets();
    void layoutOrder_data();
    void layoutOrder();
};

void TestWindowLayout::languageToggleRetranslates_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("widget"); // empty: the window itself
    QTest::addColumn<QString>("aspect");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");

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
    QTest::newRow("locale-tool-tip") << repair << "localeButton" << "toolTip" << "Switch to English"
                                     << "Switch to Chinese (中文)";
    QTest::newRow("locale-icon") << repair << "localeButton" << "icon" << "CH.png" << "EN.png";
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
    if (aspect == QLatin1String("placeholder"))
        return static_cast<QPlainTextEdit *>(widget)->placeholderText();
    if (aspect == QLatin1String("plain"))
        return static_cast<QPlainTextEdit *>(widget)->toPlainText();
    if (aspect == QLatin1String("icon")) {
        const QIcon icon = static_cast<QToolButton *>(widget)->icon();
        for (const QString &file : {QStringLiteral("CH.png"), QStringLiteral("EN.png")}) {
            if (sameImage(icon, QStringLiteral(":/") + file))
                return file;
        }
        return QStringLiteral("<unknown icon>");
    }
    if (aspect == QLatin1String("summary"))
        return static_cast<QLabel *>(widget)->text() == service.versionSummary() ? QString() : QStringLiteral("stale");
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return QStringLiteral("<no text>");
}

} // namespace

void TestWindowLayout::languageToggleRetranslates()
{
    QFETCH(State, state);
    QFETCH(QString, widget);
    QFETCH(QString, aspect);
    QFETCH(QString, chinese);
    QFETCH(QString, english);

    FakeTaskController controller;
    LauncherService *service = controller.service.get();
    service->initialize();
    const QString version = service->launcherVersion();
    const QString suffix = version.isEmpty() ? QString() : QStringLiteral(" v") + version;
    chinese.replace(QStringLiteral("{v}"), suffix);
    english.replace(QStringLiteral("{v}"), suffix);

    service->setCountdownSecondMs(600000);
    if (state == LauncherState::Countdown)
        service->start();
    else
        service->enterRepairMode();
    // The check either start asks for finds nothing; the status is the state's own again.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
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
    QTRY_COMPARE(shownText(window, *service, widget, aspect), english);

    localeButton->click();
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("zh_CN"));
    QTRY_COMPARE(shownText(window, *service, widget, aspect), chinese);
}

void TestWindowLayout::taskPanelBusyAfterLanguageChange()
{
    FakeLauncher launcher;
    launcher.project = m_project;
    WindowProbe window(&launcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    launcher.runTask(QStringLiteral("check_0a1b2c3d"), true);
    launcher.moveTo(LauncherState::UpdateCheck);
    auto *bar = window.widget<QProgressBar>("taskProgressBar");

    launcher.report({UpdateTaskProgress::Phase::Download, UpdateTaskProgress::Detail::VerifyOk, 37});
    QVERIFY(window.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 37);

    window.widget<QToolButton>("localeButton")->click();
    QTRY_COMPARE(bar->maximum(), 0);
    QCOMPARE(bar->minimum(), 0);
    QVERIFY(window.widget<QWidget>("updateTaskPanel")->isVisible());
    QVERIFY(!window.widget<QWidget>("busyBar")->isVisible());
    // The language change asked the controller for its texts anew.
    QCOMPARE(launcher.calls, QStringList{QStringLiteral("refreshStatus")});
}

void TestWindowLayout::builtWidgets_data()
{
    QTest::addColumn<QString>("widget"); // empty: the window itself
    // A Qt property; "parent": the parent's object name; "fontStep": point sizes above the default
    // font of its class, and the weight.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("window-size") << "" << "size" << QVariant(QSize(640, 360));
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

void TestWindowLayout::builtWidgets()
{
    QFETCH(QString, widget);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    QObject *object = widget.isEmpty() ? static_cast<QObject *>(&window) : window.widget<QWidget>(qPrintable(widget));
    QVERIFY2(object, qPrintable(widget));
    QVariant actual;
    if (property == QLatin1String("parent")) {
        actual = object->parent()->objectName();
    } else if (property == QLatin1String("fontStep")) {
        const QFont font = static_cast<QWidget *>(object)->font();
        const int base = QApplication::font(static_cast<QWidget *>(object)).pointSize();
        // Qt 5 numbers the bold weight 75, Qt 6 700; both name it QFont::Bold.
        const QString weight = font.weight() == QFont::Bold ? QStringLiteral("bold") : QString::number(font.weight());
        actual = QStringLiteral("%1 %2").arg(font.pointSize() - base).arg(weight);
    } else {
        actual = object->property(qPrintable(property));
    }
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
    auto *box = qobject_cast<QBoxLayout *>(layout);
    QStringList parts;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QString part;
        if (item->widget())
            part = item->widget()->objectName();
        else if (item->layout())
            part = QLatin1Char('[') + describeLayout(item->layout()) + QLatin1Char(']');
        else
            part = QStringLiteral("stretch");
        if (item->widget() && box && box->stretch(i) > 0)
            part += QStringLiteral("+%1").arg(box->stretch(i));
        const Qt::Alignment align = item->alignment();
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

void TestWindowLayout::layoutOrder_data()
{
    QTest::addColumn<QString>("container"); // empty: the window itself
    QTest::addColumn<QString>("expected");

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

void TestWindowLayout::layoutOrder()
{
    QFETCH(QString, container);
    QFETCH(QString, expected);

    auto service = makeService(m_project);
    WindowProbe window(service.get());
    QWidget *widget = container.isEmpty() ? &window : window.widget<QWidget>(qPrintable(container));
    QVERIFY2(widget, qPrintable(container));
    QCOMPARE(describeLayout(widget->layout()), expected);
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
