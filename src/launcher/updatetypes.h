#pragma once

#include "update/updatemanifeststate.h"

#include <QString>

// Records the update flow hands between the controller, the window and the background tasks.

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

// What the update check returns: an offer (with the manifest it came from) or the reason for none.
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
