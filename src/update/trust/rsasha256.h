#pragma once

#include <QByteArray>
#include <QString>

// RSA PKCS #1 v1.5 over SHA-256 with OpenSSL.

// Verifies `signature` over `data` with a DER SubjectPublicKeyInfo key. The signature may be in
// PKCS #1 byte order or reversed (as the legacy Windows signing tools write it); both are tried.
// `detail` receives the diagnostic text when the check fails; `mismatch` is set when the key is a
// usable RSA key and the signature simply does not match the data.
bool verifyRsaSha256(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                     QString *detail = nullptr, bool *mismatch = nullptr);

// Signs `data` with a PEM private key, giving the signature in PKCS #1 byte order.
// Used by the release tooling; the launcher itself never signs.
bool signRsaSha256(const QByteArray &privateKeyPem, const QByteArray &data, QByteArray *signature,
                   QString *error = nullptr);

// A new RSA key pair of `bits` bits for signing releases: the private key as PEM (PKCS #8 on
// OpenSSL, PKCS #1 on Windows; the signer takes both), the public key as a PEM SubjectPublicKeyInfo.
bool generateRsaKeyPair(int bits, QByteArray *privateKeyPem, QByteArray *publicKeyPem, QString *error = nullptr);

// What is wrong with `pem` as a release signing key, in words for a release engineer (a public key,
// an EC key...); empty when it looks like an RSA private key.
QString signingKeyProblem(const QByteArray &pem);
