#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Runs vantrel-tool as a release engineer would; its one JSON document goes to `json`.
namespace ToolProcess {

// The exit code; -1 when it did not finish within `timeoutMs`, -2 when it printed anything but one JSON
// document.
inline int run(const QString &program, const QStringList &args, QJsonObject *json, QByteArray *err = nullptr,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 120000)
{
    QProcess tool;
    QProcessEnvironment env = environment;
#ifndef Q_OS_WIN
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")); // no PowerShell stand-in here
#endif
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(timeoutMs))
        return -1;
    const QByteArray out = tool.readAllStandardOutput();
    if (err)
        *err = tool.readAllStandardError();
    *json = QJsonDocument::fromJson(out).object();
    if (!out.isEmpty() && (out.count('\n') != 1 || json->isEmpty()))
        return -2;
    return tool.exitCode();
}

} // namespace ToolProcess
