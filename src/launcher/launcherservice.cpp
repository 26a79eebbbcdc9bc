/*
 * Carries the launcher from start-up through countdown and precheck to a running target, with
 * m_state deciding what a tick, a command or a finished task may still do. initialize() comes
 * before start(), because it settles the project and language or begins the wait for a locked
 * settings database. The last tick of the countdown calls launchNow(), which launches, leaves the
 * launch pending behind an update check, or hands the decision to the operator. The holds in
 * m_countdown and the flags for a delayed start or launch carry an intention across event loop
 * passes, so each path that abandons it has to clear them.
 */
#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherstatustext.h"
#include "launcher/updatepromptpolicy.h"
#include "launcher/updatetaskstarter.h"
#include "update/net/updatecafile.h"

#include <QDateTime>
#include <QFileInfo>

using namespace LauncherState;

// The controller's start-up, countdown, states, project choice, precheck and target; the update
// flow is in launcherservice_update.cpp.

LauncherService::LauncherService(QObject *parent)
    : LauncherService(UpdateTaskStarter::pool(), parent)
{
}

LauncherService::LauncherService(UpdateTaskStarter &tasks, QObject *parent)
    : LauncherView(parent)
    , m_journal(tasks)
    , m_nowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // Gives the installation and the offer usable values before initialize(), which takes the
    // installation again once the layout exists.
    useInstallation(AppPaths::installation());
    qRegisterMetaType<LauncherState::State>("LauncherState::State");
    qRegisterMetaType<LauncherState::UpdatePromptMode>("LauncherState::UpdatePromptMode");

    connect(&m_countdown.timer(), &QTimer::timeout, this, &LauncherService::tickCountdown);
    connect(&m_settingsWait.timer(), &QTimer::timeout, this, &LauncherService::retryStartupSettings);
    // Queued, so the slot runs later from this object's event loop. A report can therefore arrive
    // after its task was replaced, which is why reportUpdateTaskProgress() compares the task id.
    connect(&m_journal.relay(), &TaskProgressRelay::progress, this, &LauncherService::reportUpdateTaskProgress,
            Qt::QueuedConnection);
    connect(&m_target.process(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &LauncherService::onTargetFinished);
    connect(&m_journal.applyWatcher(), &QFutureWatcherBase::finished, this, &LauncherService::onApplyUpdateFinished);
    connect(&m_journal.checkWatcher(), &QFutureWatcherBase::finished, this, &LauncherService::onUpdateCheckFinished);
    connect(&m_journal.setupWatcher(), &QFutureWatcherBase::finished,
            this, &LauncherService::onComponentSetupFinished);
}

LauncherService::~LauncherService()
{
    // Done in the destructor body, while the members that the tasks and the process report to
    // still exist.
    m_journal.shutdown();
    m_target.shutdown(this);
}

void LauncherService::useInstallation(const Installation &installation)
{
    m_installation = installation;
    // The evaluation is built from the installation, so the two are replaced together; otherwise
    // offers would be judged against the previous one.
    m_offer.setEvaluation(ManifestEvaluation(m_installation, UpdateTaskLink::logSink()));
}

void LauncherService::initialize()
{
    // The layout comes first, because the overload called below takes its installation from
    // AppPaths.
    AppPaths::ensureLayout();
    SettingsDatabase &database = SettingsDatabase::instance();
    // A file that cannot be opened leaves the defaults, as at a start through main.
    static_cast<void>(database.open());
    initialize(database.readStartupSettings());
}

void LauncherService::initialize(const StartupSettings &settings)
{
    useInstallation(AppPaths::installation());
    // Every download of this run trusts the installation's extra CA, whoever starts it.
    setUpdateCaFile(m_installation.updateCaFile());
    SettingsDatabase &database = SettingsDatabase::instance();
    if (settings.status == StartupSettings::Status::Locked) {
        // A lock must not decide which project or language starts: nothing is chosen until the
        // file can be read, and nothing starts by itself if it cannot.
        m_projectPath.clear();
        // From here retryStartupSettings() finishes the start-up. A start() that comes meanwhile
        // is remembered, not run.
        m_settingsWait.begin();
        appendLog(QStringLiteral("Settings database %1 is locked by another program (%2): waiting up to %3 s "
                                 "for it before the project and the language are chosen.")
                      .arg(m_installation.databasePath(), settings.lockReason)
                      .arg(StartupSettingsWait::kLimitMs / 1000));
        setState(Idle);
        setStatusText(tr("正在等待设置数据库：它被另一个程序占用…"));
        return;
    }
    if (database.metLockSinceOpen()) {
        appendLog(QStringLiteral("Settings database %1 met another program's lock at start: the stored language, "
                                 "default project and recent projects were read; changed settings are saved once "
                                 "it is free.")
                      .arg(m_installation.databasePath()));
    }
    // takeStartupSettings() fills in an empty path only, so a project left from an earlier
    // initialize() would otherwise win over the stored one.
    m_projectPath.clear();
    takeStartupSettings(settings);
    setState(Idle);
    refreshStatus();
}

void LauncherService::takeStartupSettings(const StartupSettings &settings)
{
    LocaleManager &locale = LocaleManager::instance();
    // A language that no longer waits for the stored value is left alone, so late settings do not
    // override it.
    if (locale.awaitsStoredLocale())
        locale.applyStartupLocale(settings, QStringLiteral("en"));
    // A project the operator chose while the settings were awaited stays chosen.
    if (m_projectPath.isEmpty())
        m_projectPath = startProjectPath(settings);
}

void LauncherService::retryStartupSettings()
{
    const StartupSettings settings = m_settingsWait.retry();
    // Still locked with time left: keep waiting for a later timeout.
    if (settings.status == StartupSettings::Status::Locked && !m_settingsWait.hasTimedOut())
        return;
    // Ended before start() can be called below, since start() does no more than record the request
    // while the wait is on.
    m_settingsWait.end();
    // The request is taken out before the branches, so it is used at most once: a timeout drops
    // it, and so does an operator who has already left Idle.
    const bool startWaits = m_startAfterSettings;
    m_startAfterSettings = false;

    if (settings.status == StartupSettings::Status::Locked) {
        appendLog(QStringLiteral("Settings database %1 stayed locked by another program for %2 s (%3): the stored "
                                 "project and language were not read, so nothing starts by itself. Repair mode: "
                                 "choose a project and launch it by hand, or start the launcher again.")
                      .arg(m_installation.databasePath())
                      .arg(m_settingsWait.waitedMs() / 1000.0, 0, 'f', 1)
                      .arg(settings.lockReason));
        // An operator who moved on during the wait keeps the current state and status.
        if (m_state == Idle) {
            enterState(RepairMode, tr("设置数据库被另一个程序锁定，无法读取已保存的项目和语言，因此不会自动启动。"
                                      "修复模式：请选择项目后手动启动，或稍后重新启动启动器。"));
        }
        return;
    }

    appendLog(QStringLiteral("Settings read after waiting %1 ms for the database.").arg(m_settingsWait.waitedMs()));
    takeStartupSettings(settings);
    // The settings arrived after the operator acted, so they fill in what is missing without
    // changing the state or starting a countdown.
    if (m_state != Idle) {
        setStatusText(tr("已选项目：%1").arg(m_projectPath));
        return;
    }
    refreshStatus();
    if (startWaits)
        start();
}

void LauncherService::start()
{
    // Repair mode blocks the automatic start; leaving it takes an action of the operator or the
    // end of a pause.
    if (m_state == RepairMode)
        return;
    if (m_settingsWait.isWaiting()) {
        m_startAfterSettings = true;
        return;
    }
    m_countdown.reset();
    setState(Countdown);
    refreshStatus();
    emit countdownChanged(m_countdown.secondsRemaining());
    m_countdown.run();
    // Deferred to the next event loop pass, so the countdown is already running when the check is
    // requested and start() returns first.
    QTimer::singleShot(0, this, [this] { requestUpdateCheck(false); });
}

void LauncherService::tickCountdown()
{
    // The timer can outlive the Countdown state, for example when launchNow() is called by hand in
    // the middle of it. Such ticks must neither count down nor launch a second time.
    if (m_state != Countdown)
        return;
    // From 5 seconds the ticks report 4, 3, 2, 1 and 0, and the fifth one launches.
    const int secondsLeft = m_countdown.tick();
    emit countdownChanged(secondsLeft);
    if (secondsLeft <= 0) {
        m_countdown.stop();
        launchNow();
        return;
    }
    refreshStatus();
}

void LauncherService::launchNow()
{
    if (m_projectPath.isEmpty()) {
        failLaunch(tr("未选择 yslib 项目。"));
        return;
    }

    // Read before the state becomes Precheck, which would hide where the launch came from. A
    // launch from RepairMode or Failed counts as the operator's own decision and is not stopped by
    // a banner below.
    const bool manualLaunch = m_state == RepairMode || m_state == Failed;
    enterState(Precheck, tr("正在执行项目预检..."));
    QString error;
    if (!runPrecheck(&error)) {
        enterState(RepairMode, error);
        emit precheckFailed(error);
        return;
    }

    // An offer already handled needs no check and no prompt, so the launch goes straight on.
    if (!m_offer.isHandled()) {
        if (m_journal.checkWatcher().isRunning()) {
            m_pendingLaunch.set(PendingLaunch::AfterCheck);
            setStatusText(tr("正在检查更新，请稍候…"));
            return;
        }
        if (!m_offer.checkDone()) {
            // The pending launch is noted before the check starts, so the intention is in place
            // whenever the check ends.
            m_pendingLaunch.set(PendingLaunch::AfterCheck);
            startUpdateCheck();
            return;
        }
        announcePromptMode();
        if (m_offer.isOffered() && UpdatePromptPolicy::isBanner(m_promptMode) && !manualLaunch) {
            waitForOperator();
            return;
        }
    }
    launchTarget();
}

void LauncherService::pauseCountdownForPrompt()
{
    // Must precede the state change below, because the test relies on the state still being
    // Countdown. States such as Failed, Launch and Monitor are left untouched.
    if (m_state == Countdown)
        m_countdown.pauseForPrompt();
    if (m_state == Idle || m_state == Countdown || m_state == Precheck || m_state == UpdateCheck)
        setState(RepairMode);
}

void LauncherService::resumeCountdown()
{
    // endPromptPause() stands first so that the pause is cleared even when the other conditions
    // prevent a resume.
    if (m_countdown.endPromptPause() && m_countdown.hasSecondsLeft() && m_state == RepairMode)
        continueCountdown();
}

void LauncherService::resumeAfterUpdateCheck()
{
    // Taken before the early return, so a banner does not leave a stale hold behind.
    const bool resume = m_countdown.endCheckHold();
    if (UpdatePromptPolicy::isBanner(m_promptMode) || m_countdown.isPausedForPrompt())
        return;
    // A countdown held at 3 seconds goes on from 3. With nothing to resume, UpdateCheck gives way
    // to RepairMode, so the launcher does not stay in a state whose work is over.
    if (resume && m_countdown.hasSecondsLeft() && m_state != RepairMode && m_state != Failed)
        continueCountdown();
    else if (m_state == UpdateCheck)
        setState(RepairMode);
}

void LauncherService::continueCountdown()
{
    setState(Countdown);
    // Starting an active QTimer restarts its interval, which would stretch the current second.
    if (!m_countdown.isRunning())
        m_countdown.run();
    emit countdownChanged(m_countdown.secondsRemaining());
    refreshStatus();
}

void LauncherService::enterRepairMode()
{
    // Refused during a task, whose result handling sets the state itself.
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。"));
        return;
    }
    m_countdown.stop();
    // Without this, the end of a check or of a prompt could resume the countdown the operator has
    // just stopped.
    m_countdown.clearHold();
    setState(RepairMode);
    refreshStatus();
    QTimer::singleShot(0, this, [this] { requestUpdateCheck(true); });
}

void LauncherService::skipUpdateAndLaunch()
{
    m_offer.markHandled();
    m_promptMode = None;
    // Ends the prompt pause. If this restarts the timer, launchTarget() moves the state on at once
    // and tickCountdown() ignores the remaining ticks.
    resumeCountdown();
    launchTarget();
}

void LauncherService::refreshStatus()
{
    reevaluateCachedManifest();
    if (m_state == Countdown)
        emit countdownChanged(m_countdown.secondsRemaining());
    const QString text =
        LauncherStatusText::forState(m_state, m_projectPath, m_offer.isOffered(), m_promptMode, m_statusText);
    // An empty text means that the state has nothing of its own to say, and the last status stays.
    if (!text.isEmpty())
        setStatusText(text);
}

void LauncherService::setState(State state)
{
    // Setting the same state again emits nothing, so listeners see real changes only.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void LauncherService::setStatusText(const QString &text)
{
    m_statusText = text;
    emit statusChanged(m_statusText);
}

void LauncherService::enterState(State state, const QString &status)
{
    setState(state);
    setStatusText(status);
}

void LauncherService::setProjectPath(const QString &path)
{
    const QString chosen = chosenProjectPath(path);
    // Choosing the same project again keeps the current offer and prompt.
    if (chosen == m_projectPath)
        return;

    m_offer.forget();
    m_promptMode = None;
    // The result is ignored on purpose of the flow: the pause ends with the old project's prompt,
    // but the countdown is not resumed.
    m_countdown.endPromptPause();
    emit updatePromptChanged(None);

    m_projectPath = chosen;
    setStatusText(tr("已选项目：%1").arg(m_projectPath));
}

bool LauncherService::runPrecheck(QString *error)
{
    const PrecheckReport result = buildPrecheckReport(m_projectPath, m_installation.pluginsDir(),
                                                      m_skipCorePluginPrecheck, m_installation.launcherLogPath());
    for (const QString &entry : result.logEntries)
        appendLog(entry);
    // The report is written on failure only, and a null pointer is accepted; the log entries are
    // written either way.
    if (!result.passed && error)
        *error = result.report;
    return result.passed;
}

void LauncherService::launchTarget()
{
    if (m_target.isRunning()) {
        // A second start would overwrite the nonce file of the running target and report a start
        // that never happened; the running target stays the one watched.
        appendLog(QStringLiteral("Launch skipped: %1 is still running (pid %2).")
                      .arg(m_target.program(), QString::number(m_target.processId())));
    } else {
        setState(Launch);
        const TargetLaunch::Start started =
            TargetLaunch::start(m_installation, m_target, m_projectPath, m_projectUpdated);
        // On failure m_projectUpdated keeps its value, so the next successful start still reloads
        // the models.
        if (!started.failure.isEmpty()) {
            failLaunch(started.failure);
            return;
        }
        m_projectUpdated = false; // the models were reloaded by this start
        setStatusText(tr("已启动 %1").arg(QFileInfo(started.executable).fileName()));
    }
    setState(Monitor);
    refreshStatus();
}

void LauncherService::failLaunch(const QString &message)
{
    enterState(Failed, message);
    // Logged before the box: the line may lose power while the box waits for the operator.
    appendLog(message);
    emit launchFailed(message);
}

void LauncherService::onTargetFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    const TargetLaunch::ExitReport report = TargetLaunch::exitReport(m_installation, exitCode, exitStatus);
    appendLog(report.logLine);
    // Whatever the exit code, the end of the target leads to Failed, and a launch from there
    // counts as manual.
    enterState(Failed, report.details);
    emit targetExited(exitCode, report.details);
}

QString LauncherService::startUpdateTask(const QString &kind)
{
    const QString id = m_journal.start(kind);
    // Signalled after the journal has started the task, because the signal carries the journal's
    // current answer.
    notifyUpdateTaskActive();
    return id;
}

void LauncherService::reportUpdateTaskProgress(const QString &taskId, const UpdateTaskProgress &progress)
{
    if (m_journal.isCurrent(taskId))
        emit updateTaskProgressChanged(taskId, progress);
}

void LauncherService::cancelUpdateTask()
{
    if (!isUpdateTaskActive()) {
        setStatusText(tr("当前没有可取消的更新任务。"));
        return;
    }
    // This is a request: the state stays as it is until the task itself ends and its result is
    // handled.
    m_journal.requestCancel();
    setStatusText(tr("正在取消更新任务…"));
}
