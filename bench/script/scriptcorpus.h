#pragma once

#include <QString>
#include <QStringList>

// Generated scripts that look like the suite's inspection programs: functions, loops, branches,
// library calls, comments, strings and globals.
namespace ScriptCorpus {

// One script of roughly the given size in UTF-8 bytes; the same seed gives the same text.
QString script(int approximateBytes, quint32 seed);
// Scripts of about scriptBytes each, totalling at least totalBytes.
QStringList corpus(qint64 totalBytes, int scriptBytes, quint32 seed);

} // namespace ScriptCorpus
