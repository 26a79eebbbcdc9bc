#pragma once

#include <QByteArray>
#include <QString>

// How the stored name of a zip entry becomes text. With the UTF-8 flag the name must be UTF-8.
// Without it, older tools wrote the code page of the machine they ran on: a name that is valid
// UTF-8 is taken as UTF-8 (plain ASCII among them), else as the system's ANSI code page on Windows
// and as GBK elsewhere, the code page of the Chinese Windows machines the packages come from and
// go to. A name that none of these decodes has no text: the caller fails rather than guess.
namespace ZipEntryName {

bool decode(const QByteArray &stored, bool utf8Flag, QString *name);

// True when every byte of a stored name is ASCII, which every reading of a name agrees on.
bool isAscii(const QByteArray &stored);

// The bytes of a name without text, as shown in an error: percent-encoded beyond ASCII.
QString shown(const QByteArray &stored);

#ifdef Q_OS_WIN
// `stored` in the Windows code page `codePage`; false when a byte sequence is not in it.
bool decodeCodePage(const QByteArray &stored, unsigned codePage, QString *name);
#else
// `stored` as GBK; false when a byte sequence is not in it.
bool decodeGbk(const QByteArray &stored, QString *name);
#endif

} // namespace ZipEntryName
