/*
 * Reads the fixed file version out of a Windows executable by walking its bytes, with no help from
 * the system. portableFileVersionOf maps the file and passes the bytes to fileVersionOfImage,
 * where a PeReader takes three steps that build on each other: headers and section table, resource
 * tree, version block. Reads go through Image, which turns an offset outside the file into a
 * cleared flag instead of a stray access. A step that fails makes the answer an empty string, so
 * callers see no difference between a damaged file and one without a version.
 */
#include "update/install/fileversion.h"

#include "fs/regularfile.h"

#include <QFile>

#include <vector>

namespace {

constexpr quint32 FixedInfoSignature = 0xFEEF04BD;
constexpr quint32 VersionResourceType = 16; // RT_VERSION
constexpr quint32 VersionInfoId = 1;        // VS_VERSION_INFO
constexpr quint32 SubdirectoryFlag = 0x80000000u;
// Thirteen 32-bit fields of 4 bytes each.
constexpr int FixedInfoSize = 52;

// Bounds-checked little-endian reads over an untrusted image.
class Image
{
public:
    Image(const uchar *data, qint64 size) : m_data(data), m_size(size) {}

    bool has(qint64 offset, qint64 length) const
    {
        // Compares by subtraction so that a huge length cannot overflow a sum. With a size of 100,
        // 4 bytes at offset 98 are refused because only 2 are left.
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }
    // A failed read clears ok and a good one leaves it alone, so several reads can share one flag
    // and be checked once at the end.
    quint16 u16(qint64 offset, bool *ok) const
    {
        if (!has(offset, 2)) {
            *ok = false;
            return 0;
        }
        return quint16(m_data[offset] | (m_data[offset + 1] << 8));
    }
    quint32 u32(qint64 offset, bool *ok) const
    {
        if (!has(offset, 4)) {
            *ok = false;
            return 0;
        }
        return quint32(m_data[offset]) | (quint32(m_data[offset + 1]) << 8) | (quint32(m_data[offset + 2]) << 16)
            | (quint32(m_data[offset + 3]) << 24);
    }

private:
    const uchar *m_data;
    qint64 m_size;
};

// Field order matters: readHeaders fills it by position, while the file stores the virtual size
// (+8) before the virtual address (+12).
struct Section
{
    quint32 virtualAddress;
    quint32 virtualSize;
    quint32 rawSize;
    quint32 rawOffset;
};

// Works on the caller's bytes, not on a copy, so they must stay valid meanwhile. readHeaders adds
// to m_sections without clearing it, so one reader serves one call.
class PeReader
{
public:
    PeReader(const uchar *data, qint64 size) : m_image(data, size) {}

    // DOS stub -> PE header -> resource directory -> RT_VERSION -> VS_FIXEDFILEINFO.
    QString fixedFileVersion()
    {
        qint64 resourceRoot = 0;
        if (!readHeaders(&resourceRoot))
            return QString();
        qint64 versionData = 0;
        quint32 versionSize = 0;
        if (!findVersionResource(resourceRoot, &versionData, &versionSize))
            return QString();
        return readFixedInfo(versionData, versionSize);
    }

private:
    bool readHeaders(qint64 *resourceRoot)
    {
        bool ok = true;
        if (m_image.u16(0, &ok) != 0x5A4D || !ok) // "MZ"
            return false;
        const qint64 pe = m_image.u32(0x3C, &ok);
        if (!ok || m_image.u32(pe, &ok) != 0x00004550 || !ok) // "PE\0\0"
            return false;
        const qint64 coff = pe + 4;
        const quint16 sectionCount = m_image.u16(coff + 2, &ok);
        const quint16 optionalSize = m_image.u16(coff + 16, &ok);
        const qint64 optional = coff + 20;
        const quint16 magic = m_image.u16(optional, &ok);
        if (!ok)
            return false;

        // PE32+ has wider address fields, which puts the directory count 16 bytes further on.
        qint64 directoryCountAt = 0;
        if (magic == 0x10B)
            directoryCountAt = optional + 92; // PE32
        else if (magic == 0x20B)
            directoryCountAt = optional + 108; // PE32+
        else
            return false;
        const quint32 directoryCount = m_image.u32(directoryCountAt, &ok);
        // The resource directory is the third entry of 8 bytes, so at least three must exist and
        // fit in the optional header. For PE32 that takes 92 + 4 + 24 = 120 bytes.
        if (!ok || directoryCount < 3 || directoryCountAt + 4 + 3 * 8 > optional + optionalSize)
            return false;
        const qint64 resourceEntry = directoryCountAt + 4 + 2 * 8;
        const quint32 resourceRva = m_image.u32(resourceEntry, &ok);
        const quint32 resourceSize = m_image.u32(resourceEntry + 4, &ok);
        if (!ok || resourceRva == 0 || resourceSize == 0)
            return false;

        // The section headers, 40 bytes apiece, start where the optional header ends by its stated
        // size. They must be loaded before fileOffset can translate the resource address.
        const qint64 sectionTable = optional + optionalSize;
        for (int index = 0; index < sectionCount; ++index) {
            const qint64 at = sectionTable + qint64(index) * 40;
            Section section{m_image.u32(at + 12, &ok), m_image.u32(at + 8, &ok), m_image.u32(at + 16, &ok),
                            m_image.u32(at + 20, &ok)};
            if (!ok)
                return false;
            m_sections.push_back(section);
        }
        *resourceRoot = fileOffset(resourceRva);
        return *resourceRoot >= 0;
    }

    // File offset of a relative virtual address; -1 when no section holds it.
    qint64 fileOffset(quint32 rva) const
    {
        for (const Section &section : m_sections) {
            // A section may be longer in memory than in the file. With address 0x3000, virtual
            // size 0x500, raw size 0x200 and raw offset 0x1000, the address 0x3010 maps to 0x1010,
            // while 0x3300 lies in the tail that has no bytes in the file and gives -1.
            const quint32 span = qMax(section.virtualSize, section.rawSize);
            if (rva >= section.virtualAddress && rva - section.virtualAddress < span) {
                const quint32 delta = rva - section.virtualAddress;
                if (delta >= section.rawSize)
                    return -1;
                return qint64(section.rawOffset) + delta;
            }
        }
        return -1;
    }

    // The entry of one resource directory level with the wanted id, or its first entry when
    // `wanted` is negative or absent. Returns its offset field, or false.
    bool pickEntry(qint64 directory, qint64 wanted, bool fallbackToFirst, quint32 *target) const
    {
        bool ok = true;
        // Both counts sit at the end of the 16-byte directory header; the entries follow it, 8
        // bytes each, those with string names before those with ids.
        const quint16 named = m_image.u16(directory + 12, &ok);
        const quint16 ids = m_image.u16(directory + 14, &ok);
        if (!ok)
            return false;
        const int total = named + ids;
        if (total == 0)
            return false;
        qint64 chosen = -1;
        for (int index = 0; index < total; ++index) {
            const qint64 entry = directory + 16 + qint64(index) * 8;
            const quint32 name = m_image.u32(entry, &ok);
            if (!ok)
                return false;
            // An entry with the high bit set has a string for a name, so its low bits are no id
            // and must not match.
            if (wanted >= 0 && !(name & SubdirectoryFlag) && name == quint32(wanted)) {
                chosen = entry;
                break;
            }
        }
        if (chosen < 0) {
            if (!fallbackToFirst)
                return false;
            chosen = directory + 16;
        }
        *target = m_image.u32(chosen + 4, &ok);
        return ok;
    }

    // The high bit of a target says that another directory follows; the rest is an offset from the
    // resource root, not from the current directory: 0x80000030 means root + 0x30. The first two
    // levels need the bit set, the last needs it clear.
    bool findVersionResource(qint64 root, qint64 *data, quint32 *size) const
    {
        quint32 target = 0;
        // Type level: only RT_VERSION will do.
        if (!pickEntry(root, VersionResourceType, false, &target) || !(target & SubdirectoryFlag))
            return false;
        // Name level: VS_VERSION_INFO, else whatever is there.
        const qint64 names = root + (target & ~SubdirectoryFlag);
        if (!pickEntry(names, VersionInfoId, true, &target) || !(target & SubdirectoryFlag))
            return false;
        // Language level: the first one.
        const qint64 languages = root + (target & ~SubdirectoryFlag);
        if (!pickEntry(languages, -1, true, &target) || (target & SubdirectoryFlag))
            return false;

        const qint64 leaf = root + target;
        bool ok = true;
        // The leaf gives the place of the data as a virtual address, unlike the offsets above, so
        // it has to go through the section table.
        const quint32 dataRva = m_image.u32(leaf, &ok);
        *size = m_image.u32(leaf + 4, &ok);
        if (!ok)
            return false;
        *data = fileOffset(dataRva);
        return *data >= 0 && m_image.has(*data, *size);
    }

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding, VS_FIXEDFILEINFO.
    QString readFixedInfo(qint64 block, quint32 size) const
    {
        static const char key[] = "VS_VERSION_INFO";
        bool ok = true;
        const quint16 valueLength = m_image.u16(block + 2, &ok);
        if (!ok || size < 6 || valueLength < FixedInfoSize)
            return QString();
        qint64 at = block + 6;
        for (const char *c = key; *c; ++c, at += 2) {
            if (m_image.u16(at, &ok) != quint16(*c) || !ok)
                return QString();
        }
        if (m_image.u16(at, &ok) != 0 || !ok)
            return QString();
        at += 2;
        // The three 16-bit fields take 6 bytes, the key 30 and its terminator 2, which ends at 38.
        // Rounding up to a multiple of 4, counted from the start of the block, puts the fixed info
        // at 40.
        at = block + ((at - block + 3) & ~qint64(3));
        if (at + FixedInfoSize > block + size)
            return QString();
        if (m_image.u32(at, &ok) != FixedInfoSignature || !ok)
            return QString();
        // Each 32-bit half packs two parts: high 0x00010004 and low 0x0000000C give 1.4.0.12.
        const quint32 high = m_image.u32(at + 8, &ok);
        const quint32 low = m_image.u32(at + 12, &ok);
        if (!ok)
            return QString();
        return QStringLiteral("%1.%2.%3.%4").arg(high >> 16).arg(high & 0xFFFF).arg(low >> 16).arg(low & 0xFFFF);
    }

    Image m_image;
    std::vector<Section> m_sections;
};

} // namespace

QString fileVersionOfImage(const uchar *data, qint64 size)
{
    if (!data || size <= 0)
        return QString();
    return PeReader(data, size).fixedFileVersion();
}

QString portableFileVersionOf(const QString &path)
{
    // Only regular files, asked of what was opened: a pipe or device could block or never end.
    QFile file;
    if (!Fs::openRegularFile(file, path, QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    if (size <= 0)
        return QString();
    // Executables can be large; mapping reads only the pages the headers point at.
    if (const uchar *mapped = file.map(0, size)) {
        // The result is a string of its own, so it stays valid once the mapping is gone.
        const QString version = fileVersionOfImage(mapped, size);
        file.unmap(const_cast<uchar *>(mapped));
        return version;
    }
    return QString();
}

#ifndef Q_OS_WIN
// On Windows this function is defined over the system's version functions instead, hence the guard
// against a second definition.
QString fileVersionOf(const QString &path)
{
    return portableFileVersionOf(path);
}
#endif
