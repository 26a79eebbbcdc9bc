#pragma once

#include "env/installation.h"
#include "launcher/targetprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

// The pieces of starting the runtime that need no controller: which executable, its command
// line, the one-time nonce and its file, and the report of how it ended.
class TargetLaunch
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // VantrelRuntime.exe beside the launcher, else the editor where the development fallback is
    // allowed; empty when neither may start.
    static QString resolveTargetExecutable(const Installation &installation);
    // Why resolveTargetExecutable found nothing, for the operator and the log.
    static QString missingTargetMessage(const Installation &installation);
    static bool isEditor(const QString &executable);

    static QStringList buildRuntimeArguments(const QString &projectPath, const QString &nonce, bool reloadModels);
    static QString generateLaunchNonce();
    // False when the file could not be replaced within about half a second: the line goes to `failure`,
    // else to the log.
    static bool writeLaunchNonceFile(const Installation &installation, qint64 pid, const QString &nonce,
                                     QString *failure = nullptr);

    // One start: the target resolved, this start's nonce written and the process started in
    // `process`. The executable started, or the failure for the operator.
    struct Start
    {
        QString executable;
        QString failure;
    };
    static Start start(const Installation &installation, TargetProcess &process, const QString &projectPath,
                       bool reloadModels);

    // The exit of the target: the text for the operator and the line for the log.
    struct ExitReport
    {
        QString details;
        QString logLine;
    };
    static ExitReport exitReport(const Installation &installation, int exitCode, QProcess::ExitStatus exitStatus);
};
