#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/textfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator64>

namespace {

const char kRuntimeName[] = "VantrelRuntime.exe";
const char kEditorName[] = "VantrelEditor.exe";
const int kNonceBytes = 16;
const int kStartTimeoutMs = 5000;

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

bool fallbackAllowed()
{
    return !AppPaths::isDevFallbackDisabled() || AppPaths::isRepositoryLayout();
}

QString missingTargetMessage()
{
    if (!fallbackAllowed()) {
        return QStringLiteral("VantrelRuntime.exe not found in %1.\n"
                              "Production layout requires Runtime (R2). Install Runtime beside Launcher.")
            .arg(appDir());
    }
    if (!QFileInfo(appDir() + QLatin1Char('/') + QLatin1String(kEditorName)).isFile()) {
        return QStringLiteral("Neither VantrelRuntime.exe nor VantrelEditor.exe was found in %1.\n"
                              "Build the app target, then run scripts\\deploy_bin.ps1 before testing from bin\\.")
            .arg(appDir());
    }
    // The editor appeared after the executable was resolved.
    return QStringLiteral("VantrelRuntime.exe not found in %1.\n"
                          "Set VANTREL_DEV=1 to allow Ops fallback, or build from repository layout (auto-fallback).")
        .arg(appDir());
}

} // namespace

QString LauncherService::resolveTargetExecutable()
{
    const QString runtime = appDir() + QLatin1Char('/') + QLatin1String(kRuntimeName);
    if (QFileInfo(runtime).isFile())
        return runtime;
    const QString editor = appDir() + QLatin1Char('/') + QLatin1String(kEditorName);
    if (!QFileInfo(editor).isFile())
        return QString();
    if (!fallbackAllowed())
        return QString();
    return editor;
}

QStringList LauncherService::buildRuntimeArguments(const QString &nonce) const
{
    QStringList arguments = {
        QStringLiteral("--parent-pid=%1").arg(QCoreApplication::applicationPid()),
        QStringLiteral("--nonce=%1").arg(nonce),
        QStringLiteral("--project=%1").arg(m_projectPath),
        QStringLiteral("--locale=%1").arg(LocaleManager::instance().currentLocale()),
    };
    if (m_projectUpdated)
        arguments << QStringLiteral("--reload-models");
    return arguments;
}

QString LauncherService::generateLaunchNonce()
{
    QByteArray bytes(kNonceBytes, Qt::Uninitialized);
    for (int i = 0; i < kNonceBytes; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator64::global()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

void LauncherService::writeLaunchNonceFile(qint64 pid, const QString &nonce)
{
    const QString content = QStringLiteral("%1\n%2\n").arg(nonce).arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = AppPaths::nonceFilePath(pid);
    QString error;
    // The runtime refuses to start without it; the log has to say why.
    if (!writeTextFile(path, content, &error))
        appendLog(QStringLiteral("could not write the launch nonce file %1: %2").arg(path, error));
}

void LauncherService::launchTarget()
{
    if (m_targetProcess.state() != QProcess::NotRunning) {
        // A second start would overwrite the nonce file of the running target and report a start
        // that never happened; the running target stays the one watched.
        appendLog(QStringLiteral("Launch skipped: %1 is still running (pid %2).")
                      .arg(m_targetProcess.program(), QString::number(m_targetProcess.processId())));
        setState(Monitor);
        refreshStatus();
        return;
    }
    setState(Launch);
    const QString exe = resolveTargetExecutable();
    if (exe.isEmpty()) {
        const QString message = missingTargetMessage();
        setState(Failed);
        setStatusText(message);
        // Logged before the box: the line may lose power while the box waits for the operator.
        appendLog(message);
        emit launchFailed(message);
        return;
    }

    if (QFileInfo(exe).fileName().compare(QLatin1String(kEditorName), Qt::CaseInsensitive) == 0)
        appendLog(QStringLiteral("R1.5 dev fallback: launching VantrelEditor.exe (Runtime not present)."));

    const qint64 pid = QCoreApplication::applicationPid();
    const QString nonce = generateLaunchNonce();
    writeLaunchNonceFile(pid, nonce);

    const QStringList arguments = buildRuntimeArguments(nonce);
    m_targetProcess.setProgram(exe);
    m_targetProcess.setArguments(arguments);
    m_targetProcess.setWorkingDirectory(QFileInfo(exe).absolutePath());
    // Nobody reads the target's output; buffering it would grow without bound over a long shift.
    m_targetProcess.setStandardOutputFile(QProcess::nullDevice());
    m_targetProcess.setStandardErrorFile(QProcess::nullDevice());
    appendLog(QStringLiteral("Launching %1 %2").arg(exe, arguments.join(QLatin1Char(' '))));

    m_targetProcess.start(QIODevice::ReadWrite);
    if (!m_targetProcess.waitForStarted(kStartTimeoutMs)) {
        const QString message = QStringLiteral("Failed to start %1: %2").arg(exe, m_targetProcess.errorString());
        setState(Failed);
        setStatusText(message);
        appendLog(message);
        emit launchFailed(message);
        return;
    }

    if (arguments.contains(QStringLiteral("--reload-models")))
        m_projectUpdated = false;
    setStatusText(tr("已启动 %1").arg(QFileInfo(exe).fileName()));
    setState(Monitor);
    refreshStatus();
}

void LauncherService::onTargetFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    QString suffix;
    if (exitStatus == QProcess::CrashExit)
        suffix = tr("（进程崩溃）");
    else if (exitCode == 1)
        suffix = tr("（可能被外部终止，如任务管理器）");
    const QString dumpLine = tr("Dump 目录：%1").arg(AppPaths::dumpsDir());
    const QString details = tr("目标进程已退出，代码 %1%2。\n日志：%3\n%4")
                                .arg(QString::number(exitCode), suffix, AppPaths::launcherLogPath(), dumpLine);
    appendLog(QStringLiteral("Target exited with code %1%2. Log: %3")
                  .arg(QString::number(exitCode), suffix, AppPaths::launcherLogPath()));
    setState(Failed);
    setStatusText(details);
    emit targetExited(exitCode, details);
}
