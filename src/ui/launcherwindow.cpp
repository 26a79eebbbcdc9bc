/*
 * Builds the launcher dialog by hand and keeps it in step with the controller behind LauncherView
 * and LauncherCommands. The constructor creates the widgets, lays them out and connects them, then
 * fills them once itself, since signals only report later changes. From then on data runs in a
 * circle: a click goes out as a command, the view's signals come back, and refreshUi reads the
 * view afresh and redraws from it. Fixed texts are set in retranslateUi, which runs again when the
 * language changes. Log lines take their own path, from LauncherLog straight into the log pane.
 */
#include "ui/launcherwindow.h"

#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "launcher/launchercommands.h"
#include "launcher/launcherview.h"
#include "ui/flagicons.h"
#include "ui/loglinetext.h"
#include "ui/logpane.h"
#include "ui/taskprogressbar.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The id selector matches the object name given in buildWidgets, so the box is drawn around the
// panel alone and not around each label and button in it. Renaming the object without changing the
// selector silently drops the style.
const char kBannerStyle[] =
    "#updateBanner { background-color: #e3f2fd; border: 1px solid #90caf9; border-radius: 4px; padding: 6px; }";
const char kTaskPanelStyle[] =
    "#updateTaskPanel { background-color: #fff8e1; border: 1px solid #ffcc80; border-radius: 4px; padding: 6px; }";
const char kHasUpdateStyle[] = "QPushButton { color: #1565c0; text-align: left; }";

// Returns the pointer with its own type, so a widget can be created, named and assigned in one
// expression. The names are more than labels: the style sheets above select by them.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Expects an open file and reads from its current position to the end. Passing the size keeps the
// decoding from stopping at a zero byte; an empty file gives an empty string.
QString readUtf8Trimmed(QFile &file)
{
    const QByteArray bytes = file.readAll();
    return QString::fromUtf8(bytes.constData(), bytes.size()).trimmed();
}

} // namespace

LauncherWindow::LauncherWindow(LauncherView *view, LauncherCommands *commands, QWidget *parent)
    : QDialog(parent)
    , m_view(view)
    , m_commands(commands)
{
    // Both pointers are used without another check from here on, and Q_ASSERT tests them in debug
    // builds only, so callers must pass real objects.
    Q_ASSERT(m_view && m_commands);
    resize(640, 360);
    // The order matters: buildLayout and connectSignals use the widgets that buildWidgets creates,
    // and retranslateUi and refreshUi write into them.
    buildWidgets();
    buildLayout();
    setTabOrderByLayout();
    // Enter in the path field launches what was typed; a focused button still takes Enter itself.
    m_launchNowButton->setDefault(true);
    connectSignals();

    // The pane shows what this run logs from now on, as the log announces it.
    connect(&LauncherLog::instance(), &LauncherLog::lineAppended, this,
            [this](const QString &line) { m_logView->appendLine(LogLineText::translated(line)); });

    retranslateUi();
    refreshUi();
}

void LauncherWindow::buildWidgets()
{
    m_titleLabel = named(new QLabel(this), "titleLabel");
    QFont titleFont = m_titleLabel->font();
    // pointSize() is -1 for a font whose size was given in pixels; such a font keeps its size and
    // only turns bold. A 9 point font becomes 11 points.
    if (titleFont.pointSize() > 0)
        titleFont.setPointSize(titleFont.pointSize() + 2);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);

    m_projectLabel = named(new QLabel(this), "projectLabel");
    m_versionLabel = named(new QLabel(this), "versionLabel");
    m_countdownLabel = named(new QLabel(this), "countdownLabel");
    m_statusLabel = named(new QLabel(this), "statusLabel");
    m_statusLabel->setWordWrap(true);

    m_busyBar = named(new QProgressBar(this), "busyBar");
    m_busyBar->setTextVisible(false);
    m_busyBar->hide();

    // The path field, the check box and the buttons down to hasUpdateButton are children of this
    // panel, so hiding it hides them all, whatever their own visibility says.
    m_projectPanel = named(new QWidget(this), "projectPanel");
    m_projectPathEdit = named(new QLineEdit(m_projectPanel), "projectPathEdit");
    m_skipCorePluginCheckBox = named(new QCheckBox(m_projectPanel), "skipCorePluginCheckBox");
    m_skipCorePluginCheckBox->setChecked(false);
    m_browseButton = named(new QPushButton(m_projectPanel), "browseButton");
    m_openLogsButton = named(new QPushButton(m_projectPanel), "openLogsButton");
    m_openDumpsButton = named(new QPushButton(m_projectPanel), "openDumpsButton");
    m_launchNowButton = named(new QPushButton(m_projectPanel), "launchNowButton");
    m_hasUpdateButton = named(new QPushButton(m_projectPanel), "hasUpdateButton");
    m_hasUpdateButton->setFlat(true);
    m_hasUpdateButton->setStyleSheet(QLatin1String(kHasUpdateStyle));

    m_localeButton = named(new QToolButton(this), "localeButton");
    m_localeButton->setAutoRaise(true);
    m_localeButton->setIconSize(QSize(28, 28));
    m_localeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);

    m_logView = named(new LogPane(this), "logView");
    m_logView->setMinimumHeight(120);

    m_updateBanner = named(new QWidget(this), "updateBanner");
    // Asks Qt to paint this plain QWidget's background from the style sheet; the colours and
    // border set below depend on it.
    m_updateBanner->setAttribute(Qt::WA_StyledBackground, true);
    m_updateBanner->setStyleSheet(QLatin1String(kBannerStyle));
    m_bannerLabel = named(new QLabel(m_updateBanner), "bannerLabel");
    m_bannerLabel->setWordWrap(true);
    m_updateNowButton = named(new QPushButton(m_updateBanner), "updateNowButton");
    m_remindLaterButton = named(new QPushButton(m_updateBanner), "remindLaterButton");
    m_skipVersionButton = named(new QPushButton(m_updateBanner), "skipVersionButton");

    m_updateTaskPanel = named(new QWidget(this), "updateTaskPanel");
    m_updateTaskPanel->setAttribute(Qt::WA_StyledBackground, true);
    m_updateTaskPanel->setStyleSheet(QLatin1String(kTaskPanelStyle));
    m_taskTitleLabel = named(new QLabel(m_updateTaskPanel), "taskTitleLabel");
    m_taskDetailLabel = named(new QLabel(m_updateTaskPanel), "taskDetailLabel");
    m_taskDetailLabel->setWordWrap(true);
    // named() yields a TaskProgressBar pointer here, which is then kept as its base class
    // QProgressBar; code using the member sees only the base interface.
    m_taskProgressBar = named(new TaskProgressBar(m_updateTaskPanel), "taskProgressBar");
    m_taskProgressBar->setTextVisible(true);
    m_cancelTaskButton = named(new QPushButton(m_updateTaskPanel), "cancelTaskButton");
}

// Places the widgets from buildWidgets. A layout constructed with a widget is installed on that
// widget; the button rows have no parent at first and get one through addLayout.
void LauncherWindow::buildLayout()
{
    auto *bannerLayout = new QVBoxLayout(m_updateBanner);
    bannerLayout->addWidget(m_bannerLabel);
    auto *bannerButtons = new QHBoxLayout;
    bannerButtons->addWidget(m_updateNowButton);
    bannerButtons->addWidget(m_remindLaterButton);
    bannerButtons->addWidget(m_skipVersionButton);
    bannerButtons->addStretch();
    bannerLayout->addLayout(bannerButtons);

    auto *taskLayout = new QVBoxLayout(m_updateTaskPanel);
    taskLayout->addWidget(m_taskTitleLabel);
    taskLayout->addWidget(m_taskDetailLabel);
    taskLayout->addWidget(m_taskProgressBar);
    auto *taskButtons = new QHBoxLayout;
    taskButtons->addStretch();
    taskButtons->addWidget(m_cancelTaskButton);
    taskLayout->addLayout(taskButtons);

    auto *panelLayout = new QVBoxLayout(m_projectPanel);
    // The panel sits inside the main layout, which has margins already; without this its rows
    // would be indented against the ones above.
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(m_projectPathEdit);
    panelLayout->addWidget(m_skipCorePluginCheckBox);
    // The alignment keeps the flat button at its natural width; otherwise it would fill the row
    // and a click far from its text would count.
    panelLayout->addWidget(m_hasUpdateButton, 0, Qt::AlignLeft);
    auto *panelButtons = new QHBoxLayout;
    panelButtons->addWidget(m_browseButton);
    panelButtons->addWidget(m_openLogsButton);
    panelButtons->addWidget(m_openDumpsButton);
    panelButtons->addWidget(m_launchNowButton);
    panelLayout->addLayout(panelButtons);

    auto *mainLayout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    // With stretch 1 the title takes all the spare width, which pushes the language button to the
    // right edge.
    header->addWidget(m_titleLabel, 1);
    header->addWidget(m_localeButton, 0, Qt::AlignTop);
    mainLayout->addLayout(header);
    mainLayout->addWidget(m_projectLabel);
    mainLayout->addWidget(m_versionLabel);
    mainLayout->addWidget(m_statusLabel);
    mainLayout->addWidget(m_busyBar);
    mainLayout->addWidget(m_updateTaskPanel);
    mainLayout->addWidget(m_updateBanner);
    mainLayout->addWidget(m_logView);
    mainLayout->addWidget(m_projectPanel);
    // Hidden widgets take no room in a layout, so the free height changes with the state. This
    // stretch can absorb it below the rows.
    mainLayout->addStretch();
    auto *footer = new QHBoxLayout;
    footer->addWidget(m_countdownLabel, 0, Qt::AlignLeft | Qt::AlignBottom);
    footer->addStretch();
    mainLayout->addLayout(footer);
}

// Connects by member pointer, which also accepts plain member functions: onStatusChanged and its
// neighbours are not declared as slots. Receivers may take fewer arguments than the signal
// carries, which is how several different signals can all end in refreshUi.
void LauncherWindow::connectSignals()
{
    connect(m_browseButton, &QPushButton::clicked, this, &LauncherWindow::onBrowseProject);
    connect(m_openLogsButton, &QPushButton::clicked, this, &LauncherWindow::onOpenLogs);
    connect(m_openDumpsButton, &QPushButton::clicked, this, &LauncherWindow::onOpenDumps);
    connect(m_launchNowButton, &QPushButton::clicked, this, &LauncherWindow::onLaunchNow);
    connect(m_updateNowButton, &QPushButton::clicked, this, &LauncherWindow::onUpdateNow);
    connect(m_remindLaterButton, &QPushButton::clicked, this, &LauncherWindow::onRemindUpdateLater);
    connect(m_skipVersionButton, &QPushButton::clicked, this, &LauncherWindow::onSkipThisOnlineVersion);
    connect(m_hasUpdateButton, &QPushButton::clicked, this, &LauncherWindow::onHasUpdateEntry);
    connect(m_cancelTaskButton, &QPushButton::clicked, this, &LauncherWindow::onCancelUpdateTask);
    connect(m_localeButton, &QToolButton::clicked, this, &LauncherWindow::onToggleLocale);

    LauncherView *s = m_view;
    connect(s, &LauncherView::stateChanged, this, &LauncherWindow::refreshUi);
    connect(s, &LauncherView::statusChanged, this, &LauncherWindow::onStatusChanged);
    connect(s, &LauncherView::countdownChanged, this, &LauncherWindow::onCountdownChanged);
    connect(s, &LauncherView::updateSuggestionReady, this, &LauncherWindow::refreshUi);
    connect(s, &LauncherView::updatePromptChanged, this, &LauncherWindow::refreshUi);
    connect(s, &LauncherView::applyUpdateFinished, this, &LauncherWindow::showApplyResult);
    connect(s, &LauncherView::precheckFailed, this, &LauncherWindow::onPrecheckFailed);
    connect(s, &LauncherView::launchFailed, this, &LauncherWindow::onLaunchFailed);
    connect(s, &LauncherView::targetExited, this, &LauncherWindow::onTargetExited);
    connect(s, &LauncherView::updateTaskActiveChanged, this, &LauncherWindow::refreshUi);
    connect(s, &LauncherView::updateTaskProgressChanged, this, &LauncherWindow::onUpdateTaskProgress);
}

// Returns only after the operator has closed the box. Its modal loop keeps delivering events, so
// view signals can run refreshUi meanwhile; the handlers that call this refresh again afterwards
// to show the state as it is by then. Icons other than Critical and Warning get the information
// box.
void LauncherWindow::showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    switch (icon) {
    case QMessageBox::Critical:
        QMessageBox::critical(this, title, text, QMessageBox::Ok);
        break;
    case QMessageBox::Warning:
        QMessageBox::warning(this, title, text, QMessageBox::Ok);
        break;
    default:
        QMessageBox::information(this, title, text, QMessageBox::Ok);
        break;
    }
}

// The box lives on the heap because the function returns while it is still open. It deletes itself
// when closed, or goes with the window, its parent, if that is destroyed first. The modality has
// to be set before show() to take effect.
void LauncherWindow::showNotice(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("noticeBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Anything other than a click on Yes, closing the box included, gives false.
bool LauncherWindow::askYesNo(const QString &title, const QString &text)
{
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

QString LauncherWindow::askOpenFileName(const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, caption, dir, filter);
}

void LauncherWindow::onBrowseProject()
{
    // projectsDir() creates the folder when it is missing.
    const QString path = askOpenFileName(tr("选择 yslib 项目"), AppPaths::projectsDir(), tr("项目文件 (*.yslib)"));
    // A cancelled dialog returns an empty string; the current project then stays as it is.
    if (path.isEmpty())
        return;
    // The command has to come before refreshUi, which fills the path field from the view's
    // projectPath() and so replaces whatever setText put there.
    m_commands->setProjectPath(path);
    m_projectPathEdit->setText(path);
    refreshUi();
}

void LauncherWindow::onOpenLogs()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(AppPaths::launcherLogPath()));
}

void LauncherWindow::onOpenDumps()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(AppPaths::dumpsDir()));
}

void LauncherWindow::onLaunchNow()
{
    // Read before any command is sent: a refreshUi triggered on the way rewrites the field from
    // the view and would lose the typed text. A blank field leaves the project unchanged.
    const QString typed = m_projectPathEdit->text().trimmed();
    if (!typed.isEmpty())
        m_commands->setProjectPath(typed);
    // Passed on just before launchNow, so the launch sees the box as it is ticked at the click.
    m_commands->setSkipCorePluginPrecheck(m_skipCorePluginCheckBox->isChecked());
    m_commands->launchNow();
    refreshUi();
}

void LauncherWindow::onSkipUpdate()
{
    m_commands->skipUpdateAndLaunch();
    refreshUi();
}

void LauncherWindow::onToggleLocale()
{
    // The window follows through the LanguageChange event that the new translator causes.
    LocaleManager::instance().toggleLocale();
}

// The closing refreshUi writes the view's statusText() into the label, or clears it during the
// countdown. The view must therefore hold the new text already when it emits this signal, or the
// old one would come back.
void LauncherWindow::onStatusChanged(const QString &message)
{
    if (m_view->state() != LauncherState::Countdown)
        m_statusLabel->setText(message);
    refreshUi();
}

// Updates just the number and the log pane rather than calling refreshUi on each tick. Whether the
// label is visible is decided in refreshUi, which builds the same sentence; change both together.
void LauncherWindow::onCountdownChanged(int secondsRemaining)
{
    m_countdownLabel->setText(tr("将在 %1 秒后自动启动（F8 = 修复模式）").arg(secondsRemaining));
    refreshLogView();
}

void LauncherWindow::onPrecheckFailed(const QString &details)
{
    showMessageBox(QMessageBox::Warning, tr("预检失败"), details);
    refreshUi();
}

void LauncherWindow::onLaunchFailed(const QString &details)
{
    showMessageBox(QMessageBox::Critical, tr("启动失败"), details);
    refreshUi();
}

void LauncherWindow::onTargetExited(int exitCode, const QString &details)
{
    // The controller's report already ends with the dump folder.
    if (exitCode != 0)
        showMessageBox(QMessageBox::Warning, tr("目标进程提前退出"), details);
    refreshUi();
}

// Runs from the constructor and after each language change. A fixed text set with tr() anywhere
// else would stay in the old language, so new widgets with such a text need a line here.
void LauncherWindow::retranslateUi()
{
    setWindowTitle(tr("Vantrel 启动器"));
    const QString version = m_view->launcherVersion();
    m_titleLabel->setText(version.isEmpty() ? tr("Vantrel 启动器") : tr("Vantrel 启动器 v%1").arg(version));
    m_skipCorePluginCheckBox->setText(tr("跳过核心插件预检（有风险）"));
    m_browseButton->setText(tr("浏览 yslib…"));
    m_openLogsButton->setText(tr("打开启动日志"));
    m_openDumpsButton->setText(tr("打开 dump 目录"));
    m_launchNowButton->setText(tr("立即启动"));
    m_updateNowButton->setText(tr("立即更新"));
    m_remindLaterButton->setText(tr("稍后提醒"));
    m_skipVersionButton->setText(tr("跳过此版本"));
    m_hasUpdateButton->setText(tr("有更新"));
    m_cancelTaskButton->setText(tr("取消更新任务"));
    m_taskTitleLabel->setText(tr("更新任务"));
    m_logView->setPlaceholderText(tr("启动日志（本次会话）"));

    updateLocaleButton();
    m_versionLabel->setText(m_view->versionSummary());
    refreshLogView();
}

void LauncherWindow::updateLocaleButton()
{
    // Matches by prefix, so "en" and "en_US" both count as English and every other locale as
    // Chinese. The flag shows the current language, the tooltip the one a click switches to.
    if (LocaleManager::instance().currentLocale().startsWith(QLatin1String("en"))) {
        m_localeButton->setIcon(FlagIcons::icon(QLatin1String(FlagIcons::kEnglish)));
        m_localeButton->setToolTip(tr("切换到中文"));
    } else {
        m_localeButton->setIcon(FlagIcons::icon(QLatin1String(FlagIcons::kChinese)));
        m_localeButton->setToolTip(tr("Switch to English"));
    }
}

// Recomputes everything from the view, so it can be called at any time and repeatedly. Only the
// focus handling depends on the previous call, through m_bannerShown.
void LauncherWindow::refreshUi()
{
    const LauncherState::State s = m_view->state();
    const bool repairOrFailed = s == LauncherState::RepairMode || s == LauncherState::Failed;

    const QString project = m_view->projectPath();
    m_projectLabel->setText(tr("项目：%1").arg(project.isEmpty() ? tr("（无）") : project));
    m_versionLabel->setText(m_view->versionSummary());
    m_projectPathEdit->setText(project);

    if (s == LauncherState::Countdown)
        m_statusLabel->clear();
    else
        m_statusLabel->setText(m_view->statusText());

    const bool checking = s == LauncherState::Precheck || s == LauncherState::UpdateCheck;
    // The panel is open in repair mode and after a failure, and during the checks only once an
    // update is known. For example, UpdateCheck without an update keeps it hidden.
    m_projectPanel->setVisible(repairOrFailed || (checking && m_view->isUpdateAvailable()));

    m_countdownLabel->setVisible(s == LauncherState::Countdown);
    if (s == LauncherState::Countdown)
        m_countdownLabel->setText(tr("将在 %1 秒后自动启动（F8 = 修复模式）").arg(m_view->secondsRemaining()));

    const bool taskActive = m_view->isUpdateTaskActive();
    const LauncherState::UpdatePromptMode mode = m_view->updatePromptMode();
    const bool bannerMode = mode == LauncherState::UsbBanner || mode == LauncherState::OnlineBanner;
    const bool bannerShown = !taskActive && m_view->isUpdateAvailable() && bannerMode;
    // Has to be read before setVisible below: hiding a widget that holds the focus moves the focus
    // away, and the answer would then be lost.
    const bool bannerHadFocus = focusWidget() && m_updateBanner->isAncestorOf(focusWidget());
    m_updateBanner->setVisible(bannerShown);
    if (bannerShown)
        refreshBanner();

    // While an update task runs, neither a second update nor a launch can be started from here;
    // the task's cancel button is left enabled.
    m_updateNowButton->setEnabled(!taskActive);
    m_remindLaterButton->setEnabled(!taskActive);
    m_skipVersionButton->setEnabled(!taskActive);
    m_hasUpdateButton->setEnabled(!taskActive);
    m_launchNowButton->setEnabled(!taskActive);
    // The banner asks for a decision: its main action takes the focus when it appears, once.
    if (bannerShown && !m_bannerShown)
        m_updateNowButton->setFocus(Qt::OtherFocusReason);
    // When it goes (the update started), Qt would hand its focus to the next widget in the chain,
    // the language button; the window itself keeps it instead, where a stray key does nothing.
    if (!bannerShown && bannerHadFocus)
        setFocus(Qt::OtherFocusReason);
    // Remembered for the next call. Going from false to true moves the focus to the button once;
    // staying true leaves it alone, so later refreshes do not pull it away from where the operator
    // put it.
    m_bannerShown = bannerShown;

    // BadgeOnly excludes both banner modes, so this button and the banner are never shown
    // together. The repairOrFailed condition also guarantees that the surrounding project panel is
    // visible.
    m_hasUpdateButton->setVisible(m_view->hasUpdateBadge() && mode == LauncherState::BadgeOnly
                                  && repairOrFailed);

    // With an active task the task panel shows its own progress bar, so this one stays hidden. The
    // range 0 to 0 set below makes Qt draw a moving indicator without a percentage.
    const bool busy = (s == LauncherState::UpdateCheck || s == LauncherState::ApplyingUpdate) && !taskActive;
    m_busyBar->setVisible(busy);
    if (busy)
        m_busyBar->setRange(0, 0);

    m_updateTaskPanel->setVisible(m_view->isUpdateTaskActive());
    m_logView->setVisible(s == LauncherState::Countdown);
    refreshLogView();
}

// Until the first log line arrives, every call reads the licence text again, so a language change
// reaches the built-in version too. After that line it does nothing.
void LauncherWindow::refreshLogView()
{
    // The lines come in as the log announces them; only the text before the first one is set here.
    if (!m_logView->hasLines())
        m_logView->showFallback(licenseText());
}

// The built-in text is used when the file is missing or cannot be opened. An existing but empty
// file still wins and gives an empty text. The file's own text is shown as it is, in whatever
// language it was written.
QString LauncherWindow::licenseText() const
{
    // The agreement shipped with the executable, which is what the operator agreed to.
    QFile file(AppPaths::installation().applicationConfigDir() + QStringLiteral("/license.txt"));
    if (file.exists() && file.open(QIODevice::ReadOnly | QIODevice::Text))
        return readUtf8Trimmed(file);
    return tr("本软件的使用受本安装所附许可协议的约束。\n"
              "使用本软件即表示您同意该许可协议的全部条款。\n"
              "许可协议全文位于应用程序目录下的 config/license.txt。\n"
              "如未找到该文件，请向软件供应商索取许可协议。");
}

void LauncherWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;

    // The status is renewed between the two calls because refreshUi reads statusText(); asking for
    // it later could leave a text in the previous language on the label.
    retranslateUi();
    m_commands->refreshStatus();
    refreshUi();
    if (m_view->state() != LauncherState::Countdown)
        m_statusLabel->setText(m_view->statusText());
    if (m_view->isUpdateTaskActive() && m_hasTaskProgress)
        onUpdateTaskProgress(m_view->currentUpdateTaskId(), m_lastTaskProgress.at(-1));
}
