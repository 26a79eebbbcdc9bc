#pragma once

#include <QString>
#include <QStringList>

// The validator's and the script front end's findings are fixed Chinese texts: they are what the
// tools print and compare. Where a finding is shown to the operator it goes through the
// translation context "ProjectValidator" instead, so the English interface reads English; a text
// no template matches, and every text where no translator is installed, stays as it is.
namespace FindingText {

// The finding in the interface's language.
QString translated(const QString &message);

// The Chinese templates the translation knows, with %1 and %2 where the finding has values.
QStringList templates();

} // namespace FindingText
