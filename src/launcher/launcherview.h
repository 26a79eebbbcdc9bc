#pragma once

#include "launcher/launcherstate.h"
#include "update/tasks/updatetaskprogress.h"
#include "update/tasks/updatetypes.h"

#include <QObject>
#include <QString>

// What the window may read of the controller, and the signals after which it reads again. The
// controller implements it; the window's tests put a stand-in in its place.
class LauncherView : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual LauncherState::State state() const = 0;
    virtual QString statusText() const = 0;
    virtual int secondsRemaining() const = 0;
    virtual QString projectPath() const = 0;
    virtual QString launcherVersion() const = 0;
    virtual QString versionSummary() const = 0;

    virtual bool isUpdateAvailable() const = 0;
    virtual bool isUsbUpdate() const = 0;
    virtual bool hasUpdateBadge() const = 0;
    virtual LauncherState::UpdatePromptMode updatePromptMode() const = 0;
    virtual QString updateSummary() const = 0;
    virtual UpdateAvailability availableUpdateItems() const = 0;
    // What the last applyUpdateFinished reported, as a value: the window titles its box by it.
    virtual UpdateOutcome updateRequestOutcome() const = 0;

    virtual bool isUpdateTaskActive() const = 0;
    virtual QString currentUpdateTaskId() const = 0;
    // The started runtime (or editor) still runs: closing the launcher would end it.
    virtual bool isTargetRunning() const = 0;

signals:
    void stateChanged(LauncherState::State state);
    void statusChanged(const QString &message);
    void countdownChanged(int secondsRemaining);
    void updateSuggestionReady(const QString &summary);
    void updatePromptChanged(LauncherState::UpdatePromptMode mode);
    void applyUpdateFinished(bool success, const QString &details);
    void precheckFailed(const QString &details);
    void launchFailed(const QString &details);
    void targetExited(int exitCode, const QString &details);
    void updateTaskActiveChanged(bool active);
    void updateTaskProgressChanged(const QString &taskId, const UpdateTaskProgress &progress);
};
