#pragma once

#include "base/result.h"
#include "update/trust/verifyresult.h"

#include <QString>

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB chunks; on failure the
// file system's text.
Result<QString> sha256OfFile(const QString &path);

// Compares the file's SHA-256 with the expected hexadecimal text, letter case ignored.
VerifyResult verifyFileSha256(const QString &path, const QString &expectedHex);
