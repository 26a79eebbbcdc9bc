#include "launcher/launcherservice.h"

#include "launcher/targetlaunch.h"

#include <QCoreApplication>
#include <QFileInfo>

void LauncherService::launchTarget()
{
    if (m_target.isRunning()) {
        // A second start would overwrite the nonce file of the running target and report a start
        // that never happened; the running target stays the one watched.
        appendLog(QStringLiteral("Launch skipped: %1 is still running (pid %2).")
                      .arg(m_target.program(), QString::number(m_target.processId())));
        setState(Monitor);
        refreshStatus();
        return;
    }
    setState(Launch);
    const QString exe = resolveTargetExecutable();
    if (exe.isEmpty()) {
        failLaunch(TargetLaunch::missingTargetMessage());
        return;
    }

    if (TargetLaunch::isEditor(exe))
        appendLog(QStringLiteral("R1.5 dev fallback: launching VantrelEditor.exe (Runtime not present)."));

    const qint64 pid = QCoreApplication::applicationPid();
    const QString nonce = generateLaunchNonce();
    writeLaunchNonceFile(pid, nonce);

    const QString failure = m_target.start(exe, buildRuntimeArguments(nonce));
    if (!failure.isEmpty()) {
        failLaunch(failure);
        return;
    }

    m_projectUpdated = false; // the models were reloaded by this start
    setStatusText(tr("已启动 %1").arg(QFileInfo(exe).fileName()));
    setState(Monitor);
    refreshStatus();
}

void LauncherService::failLaunch(const QString &message)
{
    setState(Failed);
    setStatusText(message);
    // Logged before the box: the line may lose power while the box waits for the operator.
    appendLog(message);
    emit launchFailed(message);
}

void LauncherService::onTargetFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    const TargetLaunch::ExitReport report = TargetLaunch::exitReport(exitCode, exitStatus);
    appendLog(report.logLine);
    setState(Failed);
    setStatusText(report.details);
    emit targetExited(exitCode, report.details);
}
