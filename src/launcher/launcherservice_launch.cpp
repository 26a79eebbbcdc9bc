#include "launcher/launcherservice.h"

#include "launcher/targetlaunch.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

const int kStartTimeoutMs = 5000;

} // namespace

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
        const QString message = TargetLaunch::missingTargetMessage();
        setState(Failed);
        setStatusText(message);
        // Logged before the box: the line may lose power while the box waits for the operator.
        appendLog(message);
        emit launchFailed(message);
        return;
    }

    if (TargetLaunch::isEditor(exe))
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

    m_projectUpdated = false; // the models were reloaded by this start
    setStatusText(tr("已启动 %1").arg(QFileInfo(exe).fileName()));
    setState(Monitor);
    refreshStatus();
}

void LauncherService::onTargetFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    const TargetLaunch::ExitReport report = TargetLaunch::exitReport(exitCode, exitStatus);
    appendLog(report.logLine);
    setState(Failed);
    setStatusText(report.details);
    emit targetExited(exitCode, report.details);
}
