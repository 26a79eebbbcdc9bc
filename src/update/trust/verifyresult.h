#pragma once

#include <QString>

// Outcome of a signature or hash check; the message is an English technical text.
struct VerifyResult
{
    bool ok = false;
    QString message;
    // For a verified signature: which key verified it, and the SHA-256 of that key's DER bytes.
    QString keyName{};
    QString keySha256{};
};
