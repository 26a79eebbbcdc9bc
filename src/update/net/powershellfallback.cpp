#include "update/net/powershellfallback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <limits>

namespace {

QString powershellProgram()
{
    const QString windir = qEnvironmentVariable("WINDIR");
    if (!windir.isEmpty()) {
        const QString candidate = QDir::fromNativeSeparators(windir)
            + QStringLiteral("/System32/WindowsPowerShell/v1.0/powershell.exe");
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QStringLiteral("powershell");
}

QString downloadScript(const QUrl &url, int seconds, const QString &tempFile)
{
    return QStringLiteral(
               "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='Stop'; try { $resp=Invoke-WebRequest "
               "-Uri %1 -MaximumRedirection 8 -TimeoutSec %2 -UseBasicParsing -OutFile %3; if ($resp -and "
               "$resp.StatusCode) { exit [int]$resp.StatusCode } else { exit 200 } } catch { Write-Error "
               "$_.Exception.Message; exit 1 }")
        .arg(powershellQuote(url.toString()), QString::number(seconds),
             powershellQuote(QDir::toNativeSeparators(tempFile)));
}

} // namespace

QString powershellQuote(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("'%1'").arg(escaped);
}

bool powershellHttpsFallbackToTempFile(const QUrl &url, int timeoutMs, QString *tempFile, int *httpStatus)
{
    const QString temp = QDir::tempPath() + QStringLiteral("/vantrel_https_%1.tmp")
                                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int seconds = qMax(1, timeoutMs / 1000);

    QProcess process;
    process.start(powershellProgram(),
                  {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                   QStringLiteral("-Command"), downloadScript(url, seconds, temp)});
    // Five seconds of grace for PowerShell itself; a time-out near the int range must not wrap.
    const int waitMs = int(qMin<qint64>(qint64(qMax(0, timeoutMs)) + 5000, std::numeric_limits<int>::max()));
    if (!process.waitForFinished(waitMs)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
        QFile::remove(temp);
        return false;
    }
    // A crash says nothing about the download, whatever its exit code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() < 2 || !QFileInfo::exists(temp)) {
        QFile::remove(temp);
        return false;
    }
    *tempFile = temp;
    if (httpStatus)
        *httpStatus = process.exitCode();
    return true;
}

bool powershellHttpsFallback(const QUrl &url, int timeoutMs, QByteArray *body, int *httpStatus, QUrl *finalUrl)
{
    QString temp;
    int status = 0;
    if (!powershellHttpsFallbackToTempFile(url, timeoutMs, &temp, &status))
        return false;

    QFile file(temp);
    if (!file.open(QIODevice::ReadOnly)) {
        QFile::remove(temp);
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    QFile::remove(temp);
    if (content.isEmpty())
        return false;

    if (body)
        *body = content;
    if (httpStatus)
        *httpStatus = status;
    if (finalUrl)
        *finalUrl = url;
    return true;
}
