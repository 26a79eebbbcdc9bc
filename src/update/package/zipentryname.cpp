#include "update/package/zipentryname.h"

#include "fs/textfiles.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "base/qtcompat.h"
#endif

namespace ZipEntryName {

namespace {

// A decoder's mark for bytes it could not map: such a name is not decoded.
bool holdsReplacement(const QString &text)
{
    for (const QChar c : text) {
        if (c == QChar::ReplacementCharacter || c.unicode() == 0x1A)
            return true;
    }
    return false;
}

} // namespace

#ifdef Q_OS_WIN

bool decodeCodePage(const QByteArray &stored, unsigned codePage, QString *name)
{
    if (stored.isEmpty()) {
        name->clear();
        return true;
    }
    // MB_ERR_INVALID_CHARS: a byte sequence the code page does not have fails instead of
    // becoming a default character.
    const int length = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, stored.constData(), stored.size(),
                                             nullptr, 0);
    if (length <= 0)
        return false;
    QString text(length, Qt::Uninitialized);
    if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, stored.constData(), stored.size(),
                              reinterpret_cast<wchar_t *>(text.data()), length) != length)
        return false;
    if (holdsReplacement(text))
        return false;
    *name = text;
    return true;
}

#else

bool decodeGbk(const QByteArray &stored, QString *name)
{
    // The codec replaces what it cannot read instead of failing, so the structure is checked
    // first: single bytes up to 0x80 (the euro sign, as in Windows code page 936), pairs of a lead
    // byte 0x81-0xFE and a trail byte 0x40-0xFE other than 0x7F.
    for (int i = 0; i < stored.size(); ++i) {
        const quint8 lead = quint8(stored.at(i));
        if (lead <= 0x80)
            continue;
        if (lead == 0xFF || i + 1 == stored.size())
            return false;
        const quint8 trail = quint8(stored.at(++i));
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return false;
    }
    QString text;
    if (!QtCompat::decodeGbk(stored, &text) || holdsReplacement(text))
        return false;
    *name = text;
    return true;
}

#endif

bool isAscii(const QByteArray &stored)
{
    for (const char byte : stored) {
        if (quint8(byte) >= 0x80)
            return false;
    }
    return true;
}

bool decode(const QByteArray &stored, bool utf8Flag, QString *name)
{
    if (isAscii(stored)) {
        *name = QString::fromLatin1(stored);
        return true;
    }
    if (Fs::isValidUtf8(stored) && !stored.startsWith("\xEF\xBB\xBF")) {
        *name = QString::fromUtf8(stored);
        return true;
    }
    if (utf8Flag)
        return false;
#ifdef Q_OS_WIN
    return decodeCodePage(stored, ::GetACP(), name);
#else
    return decodeGbk(stored, name);
#endif
}

QString shown(const QByteArray &stored)
{
    return QString::fromLatin1(stored.toPercentEncoding("/ !#$&'()+,;=@[]^`{}~"));
}

} // namespace ZipEntryName
