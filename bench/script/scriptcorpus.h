#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Generated scripts that look like the suite's inspection programs: functions, loops, branches,
// library calls, comments, strings and globals.
namespace ScriptCorpus {

// One script and the Lua program of the same shape: the same functions, statements and
// expressions written in each language, so that both front ends read the same kind of text.
struct ScriptPair
{
    QString script;
    QByteArray lua;
};

// One script of roughly the given size in UTF-8 bytes; the same seed gives the same text.
QString script(int approximateBytes, quint32 seed);
ScriptPair scriptPair(int approximateBytes, quint32 seed);
// Scripts of about scriptBytes each, totalling at least totalBytes.
QStringList corpus(qint64 totalBytes, int scriptBytes, quint32 seed);

} // namespace ScriptCorpus
