#pragma once

#include <QString>

// Puts `message` where the caller asked for the reason, if it did, and answers false, so that a
// failing step reads `return failWith(error, ...)`.
inline bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}
