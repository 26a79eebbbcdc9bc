#pragma once

#include "update/trust/updatemanifeststate.h"

#include <QJsonObject>
#include <QString>

// Reading rules shared by everything that looks at a manifest.

// A member read as a string: absent or any other JSON type gives an empty string.
QString manifestString(const QJsonObject &record, const QString &key);

// Three- or four-part version from `version`, else from the file name of `setupUrl`; empty when
// neither has one.
QString targetVersionOf(const QJsonObject &componentRecord);

// The version the signature vouches for: the one in the last path segment of the signed
// setupUrl (never its host, folders or query). Empty when the file name carries none.
QString signedSetupVersionOf(const QJsonObject &componentRecord);

// Why the record's `version`, which the signature does not cover, cannot be believed: it differs
// from the version in the file name of the signed setupUrl, or lies below the signed minVersion. Empty when it
// agrees with them or says nothing.
QString unsignedVersionConflict(const QJsonObject &componentRecord);

// Turns a setupUrl or zipUrl into the location to fetch it from.
QString resolvePackageLocation(const UpdateManifestState &state, const QString &location);

// Name of a package in the update cache: the last path segment of its location as written.
QString packageFileName(const QString &location);
