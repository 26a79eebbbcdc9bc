/*
 * Maps an update outcome to a fixed, untranslated failure kind.
 */
#include "update/tasks/updatetypes.h"

QString updateFailureKind(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case UpdateOutcome::Network:
        return QStringLiteral("network");
    case UpdateOutcome::Verify:
        return QStringLiteral("verify");
    case UpdateOutcome::Hash:
        return QStringLiteral("hash");
    // Ok lands here, but so do Extract, Validate and Replace: an empty kind does not mean success.
    default:
        return QString();
    }
}
