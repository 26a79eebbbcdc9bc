#pragma once

#include "env/installation.h"
#include "env/launcherlog.h"
#include "env/projectpath.h"
#include "launcher/launchcountdown.h"
#include "launcher/launchercommands.h"
#include "launcher/launcherstate.h"
#include "launcher/launcherview.h"
#include "launcher/pendinglaunch.h"
#include "launcher/startupsettingswait.h"
#include "launcher/targetlaunch.h"
#include "launcher/targetprocess.h"
#include "launcher/updateofferstate.h"
#include "launcher/updatetaskjournal.h"
#include "project/precheckreport.h"
#include "update/install/installedversions.h"
#include "update/tasks/updatetypes.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class UpdateTaskStarter;

// The launcher's controller: chooses the project, counts down, prechecks, starts and watches the
// runtime, and runs the update flow. Lives in the GUI thread; the window only listens and calls,
// through the view and the commands.
class LauncherService : public LauncherView, public LauncherCommands
{
    Q_OBJECT

public:
    using State = LauncherState::State;
    using UpdatePromptMode = LauncherState::UpdatePromptMode;

    // The result records of the background tasks (update/).
    using UpdateCheckResult = ::UpdateCheckResult;
    using ComponentSetupResult = ::ComponentSetupResult;
    using ApplyResult = ::ApplyResult;

    // The background tasks go to the thread pool.
    explicit LauncherService(QObject *parent = nullptr);
    // The background tasks go to `tasks`, which outlives the controller.
    explicit LauncherService(UpdateTaskStarter &tasks, QObject *parent = nullptr);
    ~LauncherService() override;

    // The installation is the one AppPaths answers from, taken by initialize() once the layout is
    // prepared and the root found.
    const Installation &installation() const { return m_installation; }

    // Start-up, countdown and repair mode.
    void initialize();
    // The same with what a start has just read, after it prepared the layout and opened the
    // settings database itself: neither is done again.
    void initialize(const StartupSettings &settings);
    void start();
    void launchNow() override;
    void enterRepairMode() override;
    void refreshStatus() override;
    void skipUpdateAndLaunch() override;
    // The length of the countdown start() begins; LaunchCountdown::kDefaultSeconds unless set.
    void setCountdownSeconds(int seconds) { m_countdown.setLength(seconds); }
    // How long each of those seconds lasts; LaunchCountdown::kSecondMs unless a test shortens it.
    void setCountdownSecondMs(int ms) { m_countdown.setSecondMs(ms); }
    // The clock the repair-mode throttle reads, in ms since the epoch; the system's unless set.
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    // Project selection.
    void setProjectPath(const QString &path) override;
    void setSkipCorePluginPrecheck(bool skip) override { m_skipCorePluginPrecheck = skip; }
    static QString normalizeProjectPath(const QString &path) { return ::normalizeProjectPath(path); }

    // Log and task journal. appendLog may be called from any thread.
    static void appendLog(const QString &message) { LauncherLog::append(message); }
    bool isUpdateTaskActive() const override { return m_journal.isActive(); }
    void cancelUpdateTask() override;

    // Precheck; the steps live beside the validator, so that vantrel-tool runs the same ones.
    bool runPrecheck(QString *error);

    // Target launch; the parts that need no controller are TargetLaunch's.
    void launchTarget();

    // Update prompt and selection, for the window.
    void applySelectedUpdates() override;
    UpdateAvailability availableUpdateItems() const override;
    void setUpdateSelection(const UpdateSelection &selection) override { m_updateSelection = selection; }
    void remindUpdateLater() override;
    void skipThisOnlineVersion() override;
    bool hasUpdateBadge() const override { return m_offer.isOffered() && !m_offer.manifest().fromUsb; }
    QString launcherVersion() const override { return ::launcherVersion(m_installation); }
    QString versionSummary() const override { return ::versionSummary(m_installation); }

    // The view for the window.
    State state() const override { return m_state; }
    QString statusText() const override { return m_statusText; }
    int secondsRemaining() const override { return m_countdown.secondsRemaining(); }
    // True while the start waits for settings that another program's lock keeps unreadable.
    bool isWaitingForSettings() const { return m_settingsWait.isWaiting(); }
    QString projectPath() const override { return m_projectPath; }
    bool isUpdateAvailable() const override { return m_offer.isOffered(); }
    bool isUsbUpdate() const override { return m_offer.manifest().fromUsb; }
    UpdatePromptMode updatePromptMode() const override { return m_promptMode; }
    QString updateSummary() const override { return m_offer.summary(); }
    QString currentUpdateTaskId() const override { return m_journal.currentTaskId(); }
    bool isTargetRunning() const override { return m_target.isRunning(); }
    // The watched target's process id; 0 when none runs.
    qint64 targetProcessId() const { return m_target.processId(); }
    UpdateOutcome updateRequestOutcome() const override { return m_requestOutcome; }

public slots:
    void tickCountdown();

private slots:
    void onUpdateCheckFinished();
    void onComponentSetupFinished();
    void reportUpdateTaskProgress(const QString &taskId, const UpdateTaskProgress &progress);

private:
    void setState(State state);
    void setStatusText(const QString &text);
    void enterState(State state, const QString &status); // both, in this order
    void pauseCountdownForPrompt();
    void resumeCountdown();
    void resumeAfterUpdateCheck();
    void continueCountdown(); // Countdown, the timer running, the seconds and status told
    // The start's settings: the project and, when it still waits for them, the language.
    void takeStartupSettings(const StartupSettings &settings);
    void retryStartupSettings();

    QString startUpdateTask(const QString &kind);
    // With the time the phase really took, measured by the journal.
    void logTaskPhase(UpdateTaskProgress::Phase phase, const QString &detail)
    {
        m_journal.logPhase(UpdateTaskProgress::phaseKey(phase), m_journal.phaseElapsedMs(), detail);
    }
    // A step the controller itself reports for the task, one that cannot be measured.
    void reportTaskStep(const QString &taskId, UpdateTaskProgress::Phase phase, UpdateTaskProgress::Detail detail)
    {
        reportUpdateTaskProgress(taskId, UpdateTaskProgress(phase, detail));
    }
    void notifyUpdateTaskActive() { emit updateTaskActiveChanged(isUpdateTaskActive()); }

    void onTargetFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void failLaunch(const QString &message); // Failed, the text as status, log line and launchFailed

    // Update flow.
    void requestUpdateCheck(bool fromRepairMode);
    void startUpdateCheck();
    void onApplyUpdateFinished();
    void computeUpdatePromptMode();
    void announcePromptMode(); // computed anew and signalled
    void waitForOperator();    // a banner asks: the countdown pauses, the status says so
    void showBadgeOnly(const QString &status); // the offer put aside: badge only, countdown resumed
    void reevaluateCachedManifest();
    QString onlineUpdateFingerprint() const { return m_offer.fingerprint(m_projectPath); }
    QString updateComponentsSummary() const { return m_offer.componentsSummary(m_projectPath); }

    // The background tasks; the work itself is in update/ (UpdateCheck, ProjectApply, ComponentSetup).
    void startComponentSetup();
    // The answer to the operator's request: `outcome` recorded, the text logged, applyUpdateFinished.
    void answerUpdateRequest(UpdateOutcome outcome, const QString &text);
    // A cancelled or failed apply or setup: RepairMode, the text as status, then the answer.
    void abandonUpdateTask(UpdateOutcome outcome, const QString &text);

    void useInstallation(const Installation &installation);

    Installation m_installation;
    QString m_projectPath;
    UpdateOfferState m_offer;
    UpdateSelection m_updateSelection;
    State m_state = LauncherState::Idle;
    QString m_statusText;
    bool m_skipCorePluginPrecheck = false;
    bool m_projectUpdated = false; // the next start passes --reload-models
    UpdatePromptMode m_promptMode = LauncherState::None;
    UpdateOutcome m_requestOutcome = UpdateOutcome::Ok;
    PendingLaunch m_pendingLaunch;
    UpdateTaskJournal m_journal; // task ids, cancel token, progress path, the check run, the watchers
    LaunchCountdown m_countdown; // seconds left, the timer, and why it is held
    StartupSettingsWait m_settingsWait;
    bool m_startAfterSettings = false; // start() came while the settings were awaited
    TargetProcess m_target;
    std::function<qint64()> m_nowMs;
};
