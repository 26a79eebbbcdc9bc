#pragma once

#include "envtestsupport.h"
#include "launcher/launcherservice.h"

#include <QFile>
#include <QFutureInterface>
#include <QString>

// White-box access to the controller for the tests (declared a friend by LauncherService).
struct LauncherServiceProbe
{
    static void setState(LauncherService &s, LauncherService::State state) { s.setState(state); }
    static void setStatus(LauncherService &s, const QString &text) { s.setStatusText(text); }
    static void setCheckTaskRunning(LauncherService &s, bool running) { s.m_journal.checkRun().setRunning(running); }
    static void setProjectUpdated(LauncherService &s, bool updated) { s.m_projectUpdated = updated; }
    static bool projectUpdated(const LauncherService &s) { return s.m_projectUpdated; }
    static qint64 targetPid(const LauncherService &s) { return s.m_target.processId(); }
    // Any program as the watched target, without the launch around it.
    static QString startTarget(LauncherService &s, const QString &program, const QStringList &arguments)
    {
        return s.m_target.start(program, arguments);
    }
    static bool timerActive(const LauncherService &s) { return s.m_countdown.isRunning(); }
    static void offerUpdate(LauncherService &s, bool fromUsb, LauncherService::UpdatePromptMode mode)
    {
        UpdateManifestState manifest = s.m_offer.manifest();
        manifest.fromUsb = fromUsb;
        s.m_offer.offer(manifest, s.m_offer.summary());
        s.m_promptMode = mode;
    }
    static void pauseForPrompt(LauncherService &s) { s.pauseCountdownForPrompt(); }
    static void setRequestOutcome(LauncherService &s, UpdateOutcome outcome) { s.m_requestOutcome = outcome; }
    static QString startTask(LauncherService &s, const QString &kind) { return s.startUpdateTask(kind); }
    static void logPhase(LauncherService &s, const QString &phase, qint64 ms, const QString &detail)
    {
        s.m_journal.logPhase(phase, ms, detail);
    }
    // As the controller logs a phase at its end, with the time the journal measured.
    static void logMeasuredPhase(LauncherService &s, const QString &phase, const QString &detail)
    {
        s.logTaskPhase(phase, detail);
    }
    static int cancelRequested(const LauncherService &s) { return s.m_journal.cancel().isCancelled() ? 1 : 0; }
    static CancelToken cancelToken(const LauncherService &s) { return s.m_journal.cancel(); }
    static std::shared_ptr<UpdateTaskLink> taskLink(const LauncherService &s) { return s.m_journal.link(); }
    static void report(LauncherService &s, const QString &id, const QString &phase, int percent, const QString &detail)
    {
        s.reportUpdateTaskProgress(id, phase, percent, detail);
    }
    static QFutureWatcher<LauncherService::ApplyResult> &applyWatcher(LauncherService &s) { return s.m_journal.applyWatcher(); }
    static QFutureWatcher<LauncherService::UpdateCheckResult> &checkWatcher(LauncherService &s)
    {
        return s.m_journal.checkWatcher();
    }
    static QFutureWatcher<LauncherService::ComponentSetupResult> &setupWatcher(LauncherService &s)
    {
        return s.m_journal.setupWatcher();
    }
};

namespace TestSupport {

// A project file the validator accepts: one main script, one main task.
inline QString writeValidProject(const QString &projectFile)
{
    const QString name = QFileInfo(projectFile).completeBaseName();
    const QByteArray json = QStringLiteral(
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"project\": {\"name\": \"%1\", \"displayName\": \"%1\", \"createdAt\": \"2024-05-01T08:00:00\"},\n"
        "  \"scripts\": [{\"id\": \"main\", \"path\": \"main.ys\", \"role\": \"main\"}],\n"
        "  \"tasks\": {\"main\": {\"entryScriptId\": \"main\"}}\n"
        "}\n").arg(name).toUtf8();
    writeFile(projectFile, json);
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
    QFile::remove(Sandbox::appDir() + QStringLiteral("/VantrelRuntime.exe"));
    QFile::remove(Sandbox::appDir() + QStringLiteral("/VantrelEditor.exe"));
}

inline void writeCorePlugin(bool present)
{
    const QString path = Sandbox::appDir() + QStringLiteral("/plugins/CoreRoutines.dll");
    if (present)
        writeFile(path, "placeholder");
    else
        QFile::remove(path);
}

} // namespace TestSupport
