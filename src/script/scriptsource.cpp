#include "script/scriptsource.h"

#include "fs/regularfile.h"
#include "fs/textfiles.h"

#include <QFile>

#include <cstring>
#include <memory>

namespace ast {

namespace {

constexpr qint64 kReadChunkBytes = 1024 * 1024;

// Decodes strict UTF-8 into out, which has room for one character per byte. Stops at the first
// byte it cannot take for certain: a malformed or cut-off sequence (when more may follow, a cut-off
// one is left for the next call), and the characters the shared reader treats apart: U+FEFF, U+FFFD
// and the non-characters. Returns the bytes consumed; written counts the characters.
class Utf8Decoder
{
public:
    // False once a byte was refused.
    bool ok() const { return m_ok; }

    qint64 decode(const unsigned char *bytes, qint64 size, bool final, QChar *out, qint64 &written)
    {
        qint64 i = 0;
        while (i < size) {
            // Runs of ASCII, the bulk of a script, eight bytes at a time.
            while (i + 8 <= size) {
                quint64 eight;
                std::memcpy(&eight, bytes + i, sizeof(eight));
                if (eight & Q_UINT64_C(0x8080808080808080))
                    break;
                for (int k = 0; k < 8; ++k)
                    out[written + k] = QChar(ushort(bytes[i + k]));
                written += 8;
                i += 8;
            }
            if (i >= size)
                break;
            const unsigned char lead = bytes[i];
            if (lead < 0x80) {
                out[written++] = QChar(lead);
                ++i;
                continue;
            }
            int length;
            char32_t code;
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                code = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                code = lead & 0x0F;
                if (lead == 0xE0)
                    low = 0xA0;
                else if (lead == 0xED)
                    high = 0x9F; // no surrogates
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                code = lead & 0x07;
                if (lead == 0xF0)
                    low = 0x90;
                else if (lead == 0xF4)
                    high = 0x8F;
            } else {
                m_ok = false;
                return i;
            }
            if (i + length > size) {
                if (!final)
                    return i; // the rest comes with the next chunk
                m_ok = false;
                return i;
            }
            for (int k = 1; k < length; ++k) {
                const unsigned char next = bytes[i + k];
                if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                    m_ok = false;
                    return i;
                }
                code = (code << 6) | (next & 0x3F);
            }
            if (code == 0xFEFF || code == 0xFFFD || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
                m_ok = false;
                return i;
            }
            if (code >= 0x10000) {
                out[written++] = QChar(ushort(0xD800 + ((code - 0x10000) >> 10)));
                out[written++] = QChar(ushort(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                out[written++] = QChar(ushort(code));
            }
            i += length;
        }
        return i;
    }

private:
    bool m_ok = true;
};

// The fast path; a null string when the file must go to the shared reader.
QString readPlainUtf8(const QString &path)
{
    QFile file;
    if (!Fs::openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    const qint64 size = file.size();
    if (size > Fs::kMaxTextFileBytes)
        return QString();
    // At most one character per byte; pages past the end of the text are never touched.
    QString text(int(size), Qt::Uninitialized);
    QChar *out = text.data();
    qint64 written = 0;
    qint64 total = 0;
    Utf8Decoder decoder;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunkBytes + 4]);
    qint64 carried = 0; // bytes of a sequence cut by the end of the last chunk
    for (;;) {
        const qint64 count = file.read(reinterpret_cast<char *>(buffer.get()) + carried, kReadChunkBytes);
        if (count < 0)
            return QString();
        total += count;
        if (total > size)
            return QString(); // it grew while it was read
        const bool final = count == 0;
        const qint64 available = carried + count;
        if (total == count && available >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF)
            return QString();
        const qint64 used = decoder.decode(buffer.get(), available, final, out, written);
        if (!decoder.ok())
            return QString();
        carried = available - used;
        if (final)
            break;
        std::copy(buffer.get() + used, buffer.get() + available, buffer.get());
    }
    if (total != size || carried != 0)
        return QString();
    text.resize(int(written));
    return text;
}

} // namespace

QString readScriptSource(const QString &path, QString *error)
{
    const QString text = path.isEmpty() ? QString() : readPlainUtf8(path);
    if (!text.isNull())
        return text;
    const Result<QString> read = path.isEmpty() ? Fs::readTextFile(path) : Fs::readRegularTextFile(path);
    if (!read && error)
        *error = read.error();
    return read.valueOr(QString());
}

} // namespace ast
