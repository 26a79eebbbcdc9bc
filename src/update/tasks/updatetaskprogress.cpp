/*
 * Maps each progress phase to a fixed, untranslated key.
 */
#include "update/tasks/updatetaskprogress.h"

QString UpdateTaskProgress::phaseKey(Phase phase)
{
    switch (phase) {
    case Phase::Check:
        return QStringLiteral("check");
    case Phase::Download:
        return QStringLiteral("download");
    case Phase::Copy:
        return QStringLiteral("copy");
    case Phase::Verify:
        return QStringLiteral("verify");
    case Phase::Apply:
        return QStringLiteral("apply");
    case Phase::Setup:
        return QStringLiteral("setup");
    }
    // Reached only by a value outside the enum; with no default label, compilers can warn about a
    // phase lacking a case.
    return QString();
}
