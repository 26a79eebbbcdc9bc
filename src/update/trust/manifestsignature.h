#pragma once

#include "update/trust/verifyresult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text a release signs: the listed members of the manifest in a fixed order, compact JSON.
// Empty when the text is not a JSON object.
QString canonicalManifestText(const QString &manifestText);

// Checks the embedded `signature` member; an empty key path means the installed release key.
VerifyResult verifyManifest(const QString &manifestText, const QString &publicKeyPath);
// Accepted when any of the keys verifies it (the installation's trusted keys, for the update tasks).
VerifyResult verifyManifest(const QString &manifestText, const QStringList &trustedKeyPaths);
VerifyResult verifyManifestWithSignature(const QString &manifestText, const QString &signatureBase64,
                                         const QString &publicKeyPath);

// DER bytes of the first PEM block of the text; empty when there is none.
QByteArray readPemPublicKey(const QString &pemText);

// The kinds of PEM text that are not a release signing key, by their labels (a public key, an EC
// key), in words for a release engineer; empty for anything else.
QString signingKeyKindProblem(const QByteArray &pem);
