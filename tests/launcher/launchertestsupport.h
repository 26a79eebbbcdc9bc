#pragma once

#include "envtestsupport.h"
#include "faketaskstarter.h"
#include "launcher/launcherservice.h"
#include "taskprogresstest.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QString>

#include <memory>

// A controller whose background tasks the test answers (see FakeTaskStarter). The tasks still
// running end before the controller goes, so that it does not wait for them.
struct FakeTaskController
{
    FakeTaskStarter tasks;
    std::unique_ptr<LauncherService> service = std::make_unique<LauncherService>(tasks);

    ~FakeTaskController() { tasks.finishPending(); }
};

namespace TestSupport {

// What a check reports for an offer that needs no manifest text: offline, or online with a project
// record the controller accepts for a project without a version.
inline UpdateCheckResult offerFound(bool fromUsb, bool withProject = false)
{
    UpdateCheckResult result;
    result.hasUpdate = true;
    result.state.fromUsb = fromUsb;
    result.message = fromUsb ? QStringLiteral("offline offer") : QStringLiteral("online offer");
    if (withProject) {
        result.state.projectRecord = QJsonObject{{QStringLiteral("version"), QStringLiteral("9.9.9")},
                                                 {QStringLiteral("zipUrl"), QStringLiteral("https://127.0.0.1/p.zip")},
                                                 {QStringLiteral("zipSha256"), QStringLiteral("00")}};
    }
    return result;
}

inline UpdateSelection selectionOf(bool project, bool runtime)
{
    UpdateSelection selection;
    selection.project = project;
    selection.runtime = runtime;
    selection.launcher = false;
    selection.editor = false;
    selection.pythonTools = false;
    return selection;
}

// Whether the countdown of `service` ticks within `ms`: a running countdown reports every second
// it counts (shortened with setCountdownSecondMs), a stopped one reports nothing.
inline bool countdownTicks(LauncherService &service, int ms)
{
    QSignalSpy ticks(&service, &LauncherService::countdownChanged);
    return ticks.wait(ms);
}

// A project file the validator accepts: one main script, one main task.
inline QString writeValidProject(const QString &projectFile)
{
    // Strips the folder and the last suffix: /p/lineA/lineA.yslib gives lineA, which arg() then
    // puts in for both occurrences of %1.
    const QString name = QFileInfo(projectFile).completeBaseName();
    const QByteArray json = QStringLiteral(
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"project\": {\"name\": \"%1\", \"displayName\": \"%1\", \"createdAt\": \"2024-05-01T08:00:00\"},\n"
        "  \"scripts\": [{\"id\": \"main\", \"path\": \"main.ys\", \"role\": \"main\"}],\n"
        "  \"tasks\": {\"main\": {\"entryScriptId\": \"main\"}}\n"
        "}\n").arg(name).toUtf8();
    writeFile(projectFile, json);
    // The project names main.ys as its main script, so an empty one is placed next to the project
    // file.
    writeFile(QFileInfo(projectFile).absolutePath() + QStringLiteral("/main.ys"), QByteArray());
    return QFileInfo(projectFile).absoluteFilePath();
}

// A stand-in target beside the test executable. It records its arguments (one per line) in
// $FAKE_TARGET_OUT, then ends as $FAKE_TARGET_END says: an exit code, "crash", or "sleep".
inline bool writeFakeTarget(const QString &fileName)
{
    const QString path = Sandbox::appDir() + QLatin1Char('/') + fileName;
#ifdef Q_OS_WIN
    // A Windows program of its own; a crash there is an access violation, as a runtime's would be.
    QFile::remove(path);
    return QFile::copy(QStringLiteral(VANTREL_FAKE_TARGET), path);
#endif
    const QByteArray script =
        "#!/bin/sh\n"
        "out=\"${FAKE_TARGET_OUT:-/dev/null}\"\n"
        ": > \"$out\"\n"
        "for arg in \"$@\"; do printf '%s\\n' \"$arg\" >> \"$out\"; done\n"
        "printf 'cwd=%s\\n' \"$(pwd)\" >> \"$out\"\n"
        "case \"${FAKE_TARGET_END:-0}\" in\n"
        "  crash) kill -KILL $$ ;;\n"
        "  sleep) exec sleep 60 ;;\n"
        "  *) exit \"${FAKE_TARGET_END:-0}\" ;;\n"
        "esac\n";
    if (!writeFile(path, script))
        return false;
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

inline void removeFakeTargets()
{
    // Removing a file that is not there merely returns false, so this can run after tests that
    // wrote no target.
    QFile::remove(Sandbox::appDir() + QStringLiteral("/VantrelRuntime.exe"));
    QFile::remove(Sandbox::appDir() + QStringLiteral("/VantrelEditor.exe"));
}

inline void writeCorePlugin(bool present)
{
    const QString path = Sandbox::appDir() + QStringLiteral("/plugins/CoreRoutines.dll");
    // Any content will do for the present case; the absent case deletes what an earlier call left
    // behind.
    if (present)
        writeFile(path, "placeholder");
    else
        QFile::remove(path);
}

} // namespace TestSupport
