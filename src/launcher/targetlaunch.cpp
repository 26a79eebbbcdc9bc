/*
 * Starts the target in a fixed order: the executable is resolved, a fresh nonce is written to the
 * file that belongs to the launcher's pid, and only then is the process started with the same
 * nonce on its command line. A step that fails ends the start with a text in `failure`; an empty
 * `failure` means the process was started. No state is kept between calls: the installation
 * supplies the folders and decides on the fallback, and the exit report is built separately from
 * the exit code and status.
 */
#include "launcher/targetlaunch.h"

#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "fs/textfiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QThread>

namespace {

const char kRuntimeName[] = "VantrelRuntime.exe";
const char kEditorName[] = "VantrelEditor.exe";
const int kNonceBytes = 16;
const int kNonceWriteAttempts = 10;
const unsigned long kNonceRetryDelayMs = 50;

// Either condition is enough. The resolver and the missing-target text share this test, so that
// the message fits the reason for the refusal.
bool fallbackAllowed(const Installation &installation)
{
    return installation.devFallbackEnabled() || installation.isRepositoryLayout();
}

} // namespace

QString TargetLaunch::resolveTargetExecutable(const Installation &installation)
{
    const QString appDir = installation.appDir();
    const QString runtime = appDir + QLatin1Char('/') + QLatin1String(kRuntimeName);
    // The runtime wins whenever it is present, even where the fallback is allowed; the editor is
    // considered only without it.
    if (QFileInfo(runtime).isFile())
        return runtime;
    const QString editor = appDir + QLatin1Char('/') + QLatin1String(kEditorName);
    if (!QFileInfo(editor).isFile())
        return QString();
    if (!fallbackAllowed(installation))
        return QString();
    return editor;
}

QStringList TargetLaunch::buildRuntimeArguments(const QString &projectPath, const QString &nonce, bool reloadModels)
{
    // The pid is the same one under which start() writes the nonce file, so both have to keep
    // using the launcher's own pid.
    QStringList arguments = {
        QStringLiteral("--parent-pid=%1").arg(QCoreApplication::applicationPid()),
        QStringLiteral("--nonce=%1").arg(nonce),
        QStringLiteral("--project=%1").arg(projectPath),
        QStringLiteral("--locale=%1").arg(LocaleManager::instance().currentLocale()),
    };
    if (reloadModels)
        arguments << QStringLiteral("--reload-models");
    return arguments;
}

QString TargetLaunch::generateLaunchNonce()
{
    // The bytes start uninitialized because the loop sets each of them. 16 bytes give a nonce of
    // 32 hex characters, two per byte.
    QByteArray bytes(kNonceBytes, Qt::Uninitialized);
    for (int i = 0; i < kNonceBytes; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator64::global()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

bool TargetLaunch::writeLaunchNonceFile(const Installation &installation, qint64 pid, const QString &nonce,
                                        QString *failure)
{
    // Two lines: the nonce, then the time of writing in milliseconds since the epoch. The text is
    // built once, so a retry writes the same time.
    const QString content = QStringLiteral("%1\n%2\n").arg(nonce).arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = installation.nonceFilePath(pid);
    QString error;
    // A scanner or backup tool may hold the old file for a moment; the replace is tried again
    // briefly, since a runtime that read the previous nonce would refuse this start.
    for (int attempt = 1;; ++attempt) {
        const Result<void> written = Fs::writeTextFile(path, content);
        if (written)
            return true;
        error = written.error();
        // Leaves before the pause on the last try: 10 attempts have 9 pauses of 50 ms, about 450
        // ms plus the writes. The calling thread is blocked meanwhile.
        if (attempt >= kNonceWriteAttempts)
            break;
        QThread::msleep(kNonceRetryDelayMs);
    }
    const QString line = QStringLiteral("could not write the launch nonce file %1: %2; the runtime was not started")
                             .arg(path, error);
    // A caller that takes the line reports it itself (the launch failure is logged once).
    if (failure)
        *failure = line;
    else
        LauncherLog::append(line);
    return false;
}

QString TargetLaunch::missingTargetMessage(const Installation &installation)
{
    const QString appDir = installation.appDir();
    // Without the fallback an editor in the folder would not have helped, so the text asks for the
    // runtime alone.
    if (!fallbackAllowed(installation)) {
        return QStringLiteral("VantrelRuntime.exe not found in %1.\n"
                              "Production layout requires Runtime (R2). Install Runtime beside Launcher.")
            .arg(appDir);
    }
    if (!QFileInfo(appDir + QLatin1Char('/') + QLatin1String(kEditorName)).isFile()) {
        return QStringLiteral("Neither VantrelRuntime.exe nor VantrelEditor.exe was found in %1.\n"
                              "Build the app target, then run scripts\\deploy_bin.ps1 before testing from bin\\.")
            .arg(appDir);
    }
    // The editor appeared after the executable was resolved.
    return QStringLiteral("VantrelRuntime.exe not found in %1.\n"
                          "Set VANTREL_DEV=1 to allow Ops fallback, or build from repository layout (auto-fallback).")
        .arg(appDir);
}

bool TargetLaunch::isEditor(const QString &executable)
{
    // Only the file name counts, in any letter case: "D:/app/vantreleditor.EXE" is the editor as
    // well.
    return QFileInfo(executable).fileName().compare(QLatin1String(kEditorName), Qt::CaseInsensitive) == 0;
}

TargetLaunch::Start TargetLaunch::start(const Installation &installation, TargetProcess &process,
                                        const QString &projectPath, bool reloadModels)
{
    Start result;
    result.executable = resolveTargetExecutable(installation);
    if (result.executable.isEmpty()) {
        result.failure = missingTargetMessage(installation);
        return result;
    }
    if (isEditor(result.executable))
        LauncherLog::append(QStringLiteral("R1.5 dev fallback: launching VantrelEditor.exe (Runtime not present)."));

    const QString nonce = generateLaunchNonce();
    QString nonceFailure;
    // Without this start's nonce on disk the runtime would read a stale one: no start at all.
    if (!writeLaunchNonceFile(installation, QCoreApplication::applicationPid(), nonce, &nonceFailure)) {
        result.failure = nonceFailure;
        return result;
    }
    // An empty text from the process means success. `executable` stays set when the start fails,
    // so a caller must judge by `failure`.
    result.failure = process.start(result.executable, buildRuntimeArguments(projectPath, nonce, reloadModels));
    return result;
}

TargetLaunch::ExitReport TargetLaunch::exitReport(const Installation &installation, int exitCode,
                                                  QProcess::ExitStatus exitStatus)
{
    QString suffix;
    // The crash is tested first, so a crash with code 1 gets the crash suffix; a normal exit with
    // code 1 gets the hint at outside termination, and other codes get none.
    if (exitStatus == QProcess::CrashExit)
        suffix = tr("（进程崩溃）");
    else if (exitCode == 1)
        suffix = tr("（可能被外部终止，如任务管理器）");
    const QString dumpLine = tr("Dump 目录：%1").arg(installation.dumpsDir());
    ExitReport report;
    // One arg() call with all the strings fills the markers in a single pass, so a "%1" inside a
    // path is not replaced.
    report.details = tr("目标进程已退出，代码 %1%2。\n日志：%3\n%4")
                         .arg(QString::number(exitCode), suffix, installation.launcherLogPath(), dumpLine);
    report.logLine = QStringLiteral("Target exited with code %1%2. Log: %3")
                         .arg(QString::number(exitCode), suffix, installation.launcherLogPath());
    return report;
}
