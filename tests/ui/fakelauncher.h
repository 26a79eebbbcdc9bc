/*
 * Gives a window both interfaces it talks to, with plain public fields behind the getters and a
 * list of strings behind the commands. A command runs through record(), which appends it to calls
 * and then hands it to onCall, so that a test can script the answer. The helpers after the
 * commands store their values first and emit afterwards, so a slot that reads the getters during
 * the signal sees the new values. Writing a field directly changes the answer silently; the window
 * hears of it with the next signal.
 */
#pragma once

#include "launcher/launchercommands.h"
#include "launcher/launcherview.h"

#include <QStringList>

#include <functional>

// A stand-in for the controller under the window: the view answers what the test set, each change
// is signalled as the controller signals it, and the commands are only recorded.
class FakeLauncher : public LauncherView, public LauncherCommands
{
public:
    // The view.
    LauncherState::State stateValue = LauncherState::Idle;
    QString status;
    int seconds = 5;
    QString project;
    QString version = QStringLiteral("1.2.3");
    QString versions = QStringLiteral("Runtime 1.2.3");
    bool offered = false;
    bool usb = false;
    LauncherState::UpdatePromptMode mode = LauncherState::None;
    QString summary;
    UpdateAvailability items;
    UpdateOutcome outcome = UpdateOutcome::Ok;
    bool taskActive = false;
    QString taskId;
    bool targetRunning = false;

    // The commands the window gave, in order: the name, and ":" with the argument where there is one.
    QStringList calls;
    // Called with each of them once recorded: how the test's controller answers.
    std::function<void(const QString &call)> onCall;

    LauncherState::State state() const override { return stateValue; }
    QString statusText() const override { return status; }
    int secondsRemaining() const override { return seconds; }
    QString projectPath() const override { return project; }
    QString launcherVersion() const override { return version; }
    QString versionSummary() const override { return versions; }
    bool isUpdateAvailable() const override { return offered; }
    bool isUsbUpdate() const override { return usb; }
    // Derived from two fields and not from the mode: with offered and usb both true it answers
    // false, even when mode is BadgeOnly.
    bool hasUpdateBadge() const override { return offered && !usb; }
    LauncherState::UpdatePromptMode updatePromptMode() const override { return mode; }
    QString updateSummary() const override { return summary; }
    UpdateAvailability availableUpdateItems() const override { return items; }
    UpdateOutcome updateRequestOutcome() const override { return outcome; }
    bool isUpdateTaskActive() const override { return taskActive; }
    QString currentUpdateTaskId() const override { return taskId; }
    bool isTargetRunning() const override { return targetRunning; }

    void launchNow() override { record(QStringLiteral("launchNow")); }
    void enterRepairMode() override { record(QStringLiteral("enterRepairMode")); }
    void refreshStatus() override { record(QStringLiteral("refreshStatus")); }
    void setProjectPath(const QString &path) override { record(QStringLiteral("setProjectPath:") + path); }
    void setSkipCorePluginPrecheck(bool skip) override
    {
        // The flag is logged as a digit, so true is recorded as "setSkipCorePluginPrecheck:1".
        record(QStringLiteral("setSkipCorePluginPrecheck:%1").arg(skip ? 1 : 0));
    }
    // The selection itself is dropped; calls shows that one was given, not what it held.
    void setUpdateSelection(const UpdateSelection &) override { record(QStringLiteral("setUpdateSelection")); }
    void applySelectedUpdates() override { record(QStringLiteral("applySelectedUpdates")); }
    void remindUpdateLater() override { record(QStringLiteral("remindUpdateLater")); }
    void skipThisOnlineVersion() override { record(QStringLiteral("skipThisOnlineVersion")); }
    void skipUpdateAndLaunch() override { record(QStringLiteral("skipUpdateAndLaunch")); }
    void cancelUpdateTask() override { record(QStringLiteral("cancelUpdateTask")); }

    void record(const QString &call)
    {
        // Appended before the callback, so that an answer which looks at calls finds this command
        // at its end. With no callback set, the command changes nothing but the list.
        calls << call;
        if (onCall)
            onCall(call);
    }

    // Changes as the controller makes them, each with its signal.
    void moveTo(LauncherState::State state)
    {
        // Stored first because directly connected slots run inside the emit and ask state() there.
        // The signal goes out even when the state is the same as before.
        stateValue = state;
        emit stateChanged(state);
    }
    void say(const QString &text)
    {
        status = text;
        emit statusChanged(text);
    }
    void offer(bool fromUsb, LauncherState::UpdatePromptMode promptMode)
    {
        offered = true;
        usb = fromUsb;
        mode = promptMode;
        emit updatePromptChanged(promptMode);
    }
    void runTask(const QString &id, bool active)
    {
        // The id stays here for report(), which sends it with the progress; call this first, or
        // the progress carries the id of an earlier task.
        taskId = id;
        taskActive = active;
        emit updateTaskActiveChanged(active);
    }
    void report(const UpdateTaskProgress &progress)
    {
        emit updateTaskProgressChanged(taskId, progress);
    }
    void answerRequest(UpdateOutcome result, const QString &details)
    {
        outcome = result;
        // The signal carries a plain yes or no; which refusal it was can be read from
        // updateRequestOutcome(), already updated.
        emit applyUpdateFinished(result == UpdateOutcome::Ok, details);
    }
};
