#include "launcher/targetprocess.h"

#include "env/launcherlog.h"

#include <QFileInfo>

namespace {

const int kStartTimeoutMs = 5000;
const int kStopWaitMs = 3000;

} // namespace

QString TargetProcess::start(const QString &executable, const QStringList &arguments)
{
    m_process.setProgram(executable);
    m_process.setArguments(arguments);
    m_process.setWorkingDirectory(QFileInfo(executable).absolutePath());
    // Nobody reads the target's output; buffering it would grow without bound over a long shift.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    LauncherLog::append(QStringLiteral("Launching %1 %2").arg(executable, arguments.join(QLatin1Char(' '))));

    m_process.start(QIODevice::ReadWrite);
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return QStringLiteral("Failed to start %1: %2").arg(executable, m_process.errorString());
    return QString();
}

void TargetProcess::shutdown(const QObject *receiver)
{
    // The process would report its end into a half-destroyed controller; end it here instead.
    QObject::disconnect(&m_process, nullptr, receiver, nullptr);
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(kStopWaitMs);
    }
}
