#pragma once

#include "update/trust/updatemanifeststate.h"

#include <QJsonObject>
#include <QString>

#include <array>

// The four installable components in evaluation order, with the manifest record each one reads.
struct UpdateComponent
{
    const char *key;         // "runtime", "launcher", "editor", "pythonTools"
    const char *displayName; // translation sources in the LauncherService context
    const char *detailLine;  // "<name>：%1" in the no-update message
    const char *offerLine;   // "<name> -> %1" in the list of offered items
    QJsonObject UpdateManifestState::*record;
};

const std::array<UpdateComponent, 4> &updateComponents();

// The texts through the translator.
QString componentDisplayName(const UpdateComponent &component);
QString componentDetailLine(const UpdateComponent &component, const QString &detail);
QString componentOfferLine(const UpdateComponent &component, const QString &version);
