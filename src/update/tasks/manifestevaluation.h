#pragma once

#include "env/installation.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updatetypes.h"
#include "update/trust/updatemanifeststate.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What a verified manifest offers the installation and this project: the project record, the
// four components, the plug-in warnings, and the texts built from them. Pure reading of the
// manifest state and the installed versions; safe on any thread. Its texts belong to the
// controller's translation context; its log lines go to the sink it was made with.
class ManifestEvaluation
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    ManifestEvaluation() = default;
    ManifestEvaluation(const Installation &installation, const UpdateLogSink &log);

    // Stores the manifest's records in `state` and writes the offer, or the reason for none. It
    // logs nothing of it: the offer is evaluated again on every status refresh, and the controller
    // logs the summary once per check.
    bool evaluateManifest(UpdateManifestState *state, const QString &projectPath, const QJsonObject &manifest,
                                 QString *message) const;
    bool evaluateProjectRecord(const UpdateManifestState &state, const QString &projectPath, QString *detail) const;
    bool evaluateComponent(const QString &key, const QString &displayName, const QJsonObject &record,
                                  bool fromUsb, const QString &sourceDir, QString *detail) const;
    QStringList pluginWarnings(const QJsonArray &plugins) const;
    static bool projectRecordMatches(const QString &recordName, const QString &projectName,
                                     const QString &folderName);
    static QString projectNameOf(const QString &projectFilePath);

    // The offer as the settings remember a skipped one, and as the skip line in the log names it.
    QString onlineUpdateFingerprint(const UpdateManifestState &state, const QString &projectPath) const;
    QString updateComponentsSummary(const UpdateManifestState &state, const QString &projectPath) const;
    UpdateAvailability availableUpdateItems(const UpdateManifestState &state, const QString &projectPath) const;

private:
    Installation m_installation;
    UpdateLogSink m_log;
};
