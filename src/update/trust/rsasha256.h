#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

// RSA PKCS #1 v1.5 over SHA-256 with OpenSSL.

// Verifies `signature` over `data` with a DER SubjectPublicKeyInfo key. The signature may be in
// PKCS #1 byte order or reversed (as the legacy Windows signing tools write it); both are tried.
// A failure carries the diagnostic text; `mismatch` is set when the key is a usable RSA key and the
// signature simply does not match the data.
Result<void> verifyRsaSha256(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                             bool *mismatch = nullptr);

// Signs `data` with a PEM private key, giving the signature in PKCS #1 byte order.
// Used by the release tooling; the launcher itself never signs.
Result<QByteArray> signRsaSha256(const QByteArray &privateKeyPem, const QByteArray &data);

// A release signing key as PEM text: the private key (PKCS #8 on OpenSSL, PKCS #1 on Windows; the
// signer takes both) and the public key as a SubjectPublicKeyInfo.
struct RsaKeyPair
{
    QByteArray privatePem;
    QByteArray publicPem;
};

// A new RSA key pair of `bits` bits for signing releases.
Result<RsaKeyPair> generateRsaKeyPair(int bits);

// What is wrong with `pem` as a release signing key, in words for a release engineer (a public key,
// an EC key...); empty when it looks like an RSA private key.
QString signingKeyProblem(const QByteArray &pem);
