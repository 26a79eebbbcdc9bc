#pragma once

#include <QString>

// Outcome of a signature or hash check; the message is an English technical text.
struct VerifyResult
{
    bool ok = false;
    QString message;
};
