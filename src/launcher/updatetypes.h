#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Records the update flow hands between the controller and its background tasks.
// They are kept small until the update system fills them in.

// The last verified update manifest and where it came from.
struct UpdateManifestState
{
    QString manifestText;
    QString source;
    QString sourceDir;
    QJsonObject projectRecord;
    QJsonObject runtime;
    QJsonObject launcher;
    QJsonObject editor;
    QJsonObject pythonTools;
    QJsonArray plugins;
    bool fromUsb = false;
};

// What the operator ticked in the selection dialog.
struct UpdateSelection
{
    bool project = true;
    bool runtime = true;
    bool launcher = true;
    bool editor = true;
    bool pythonTools = true;
};

// Whether each item can be updated, with the reason shown beside it.
struct UpdateAvailability
{
    struct Item
    {
        bool available = false;
        QString detail;
    };
    Item project;
    Item runtime;
    Item launcher;
    Item editor;
    Item pythonTools;
};

struct UpdateCheckResult
{
    bool hasUpdate = false;
    bool cancelled = false;
    UpdateManifestState state;
    QString message;
};

struct ComponentSetupResult
{
    QString summary;
    QString details;
    bool cancelled = false;
};

struct ApplyResult
{
    bool success = false;
    QString message;
    QString updatedProjectPath;
    QString failureKind;
};
