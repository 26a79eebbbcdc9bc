#pragma once

#include "update/trust/verifyresult.h"

#include <QString>

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB chunks.
// Empty on failure, with `error` set to the file system's text.
QString sha256OfFile(const QString &path, QString *error = nullptr);

// Compares the file's SHA-256 with the expected hexadecimal text, letter case ignored.
VerifyResult verifyFileSha256(const QString &path, const QString &expectedHex);
