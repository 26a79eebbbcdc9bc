#pragma once

#include "update/trust/updatemanifeststate.h"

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

    bool anyComponent() const { return runtime || launcher || editor || pythonTools; }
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

// How a background update step ended. Callers decide by this value, never by the message text.
enum class UpdateOutcome {
    Ok,
    Cancelled,
    NotFound, // no manifest, package or installer where one was expected
    Network,
    Verify,   // signature, or a required hash missing from the manifest
    Hash,
    Invalid,  // a manifest that is not a JSON object
    Extract,
    Validate, // the package holds no project file, or one the validator rejects
    Replace,
    Start,    // an installer that would not start
    Refused,  // a request the controller would not start: nothing verified, nothing chosen
};

// The bracketed kind the controller puts before an apply failure ("[verify] ..."); empty for the
// outcomes that show their message alone.
QString updateFailureKind(UpdateOutcome outcome);

// What the update check returns: an offer (with the manifest it came from) or the reason for none.
struct UpdateCheckResult
{
    bool hasUpdate = false;
    UpdateOutcome outcome = UpdateOutcome::Ok;
    UpdateManifestState state;
    QString message;
    // `publishedAt` of the manifest that verified and was evaluated; empty when none was.
    QString evaluatedPublishedAt;

    bool cancelled() const { return outcome == UpdateOutcome::Cancelled; }
};

struct ComponentSetupResult
{
    QString summary;
    QString details;
    UpdateOutcome outcome = UpdateOutcome::Ok;

    bool cancelled() const { return outcome == UpdateOutcome::Cancelled; }
};

struct ApplyResult
{
    UpdateOutcome outcome = UpdateOutcome::Ok;
    QString message;
    QString updatedProjectPath;

    bool success() const { return outcome == UpdateOutcome::Ok; }
    QString failureKind() const { return updateFailureKind(outcome); }
};
