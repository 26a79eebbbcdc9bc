#pragma once

#include "env/launcherlog.h"
#include "env/projectpath.h"
#include "launcher/launchcountdown.h"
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

// The launcher's controller: chooses the project, counts down, prechecks, starts and watches the
// runtime, and runs the update flow. Lives in the GUI thread; the window only listens and calls.
class LauncherService : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, Countdown = 1, Precheck = 2, UpdateCheck = 3, ApplyingUpdate = 4, Launch = 5,
                 Monitor = 6, RepairMode = 7, Failed = 8 };
    Q_ENUM(State)

    enum UpdatePromptMode { None = 0, UsbBanner = 1, OnlineBanner = 2, BadgeOnly = 3 };
    Q_ENUM(UpdatePromptMode)

    // The result records of the background tasks (update/).
    using UpdateCheckResult = ::UpdateCheckResult;
    using ComponentSetupResult = ::ComponentSetupResult;
    using ApplyResult = ::ApplyResult;

    explicit LauncherService(QObject *parent = nullptr);
    ~LauncherService() override;

    // Start-up, countdown and repair mode.
    void initialize();
    // The same with what a start has just read, after it prepared the layout and opened the
    // settings database itself: neither is done again.
    void initialize(const StartupSettings &settings);
    void start();
    void launchNow();
    void enterRepairMode();
    void refreshStatus();
    void skipUpdateAndLaunch();

    // Project selection.
    void setProjectPath(const QString &path);
    void setSkipCorePluginPrecheck(bool skip) { m_skipCorePluginPrecheck = skip; }
    static QString normalizeProjectPath(const QString &path) { return ::normalizeProjectPath(path); }

    // Log and task journal. appendLog may be called from any thread.
    static void appendLog(const QString &message) { LauncherLog::append(message); }
    bool isUpdateTaskActive() const { return m_journal.isActive(); }
    void cancelUpdateTask();

    // Precheck; the steps live beside the validator, so that vantrel-tool runs the same ones.
    bool runPrecheck(QString *error);
    static bool checkCorePlugin(QString *error);
    static QString formatIssues(const ValidationIssues &issues) { return ::formatIssues(issues); }

    // Target launch; the parts that need no controller are TargetLaunch's.
    void launchTarget();
    static QString resolveTargetExecutable() { return TargetLaunch::resolveTargetExecutable(); }
    QStringList buildRuntimeArguments(const QString &nonce) const
    {
        return TargetLaunch::buildRuntimeArguments(m_projectPath, nonce, m_projectUpdated);
    }
    static QString generateLaunchNonce() { return TargetLaunch::generateLaunchNonce(); }
    static void writeLaunchNonceFile(qint64 pid, const QString &nonce) { TargetLaunch::writeLaunchNonceFile(pid, nonce); }

    // Update prompt and selection, for the window.
    void applySelectedUpdates();
    UpdateAvailability availableUpdateItems() const;
    void setUpdateSelection(const UpdateSelection &selection) { m_updateSelection = selection; }
    void remindUpdateLater();
    void skipThisOnlineVersion();
    bool hasUpdateBadge() const { return m_offer.isOffered() && !m_offer.manifest().fromUsb; }
    QString launcherVersion() const { return ::launcherVersion(); }
    QString versionSummary() const { return ::versionSummary(); }

    // Read-only view for the window.
    State state() const { return m_state; }
    QString statusText() const { return m_statusText; }
    int secondsRemaining() const { return m_countdown.secondsRemaining(); }
    // True while the start waits for settings that another program's lock keeps unreadable.
    bool isWaitingForSettings() const { return m_settingsWait.isWaiting(); }
    QString projectPath() const { return m_projectPath; }
    bool isUpdateAvailable() const { return m_offer.isOffered(); }
    bool isUsbUpdate() const { return m_offer.manifest().fromUsb; }
    UpdatePromptMode updatePromptMode() const { return m_promptMode; }
    QString updateSummary() const { return m_offer.summary(); }
    QString currentUpdateTaskId() const { return m_journal.currentTaskId(); }
    // The started runtime (or editor) still runs: closing the launcher would end it.
    bool isTargetRunning() const { return m_target.isRunning(); }
    // What the last applyUpdateFinished reported, as a value: the window titles its box by it.
    UpdateOutcome updateRequestOutcome() const { return m_requestOutcome; }

signals:
    void stateChanged(LauncherService::State state);
    void statusChanged(const QString &message);
    void countdownChanged(int secondsRemaining);
    void updateSuggestionReady(const QString &summary);
    void updatePromptChanged(LauncherService::UpdatePromptMode mode);
    void applyUpdateFinished(bool success, const QString &details);
    void precheckFailed(const QString &details);
    void launchFailed(const QString &details);
    void targetExited(int exitCode, const QString &details);
    void updateTaskActiveChanged(bool active);
    void updateTaskProgressChanged(const QString &taskId, const QString &phase, int percent, const QString &detail);

public slots:
    void tickCountdown();

private slots:
    void onUpdateCheckFinished();
    void onComponentSetupFinished();
    void reportUpdateTaskProgress(const QString &taskId, const QString &phase, int percent, const QString &detail);

private:
    friend struct LauncherServiceProbe; // white-box access for the tests
    friend struct UpdateFlowProbe;      // white-box access for the update-flow tests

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
    void logTaskPhase(const QString &phase, const QString &detail)
    {
        m_journal.logPhase(phase, m_journal.phaseElapsedMs(), detail);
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

    QString m_projectPath;
    UpdateOfferState m_offer;
    UpdateSelection m_updateSelection;
    State m_state = Idle;
    QString m_statusText;
    bool m_skipCorePluginPrecheck = false;
    bool m_projectUpdated = false; // the next start passes --reload-models
    UpdatePromptMode m_promptMode = None;
    UpdateOutcome m_requestOutcome = UpdateOutcome::Ok;
    PendingLaunch m_pendingLaunch;
    UpdateTaskJournal m_journal; // task ids, cancel token, progress path, the check run, the watchers
    LaunchCountdown m_countdown; // seconds left, the timer, and why it is held
    StartupSettingsWait m_settingsWait;
    bool m_startAfterSettings = false; // start() came while the settings were awaited
    TargetProcess m_target;
};
