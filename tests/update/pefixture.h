/*
 * Writes a small PE file byte by byte into one zero-filled buffer, so unset fields read as zero.
 * build() lays out the headers, one section header and a one-entry-per-level resource tree at
 * fixed offsets, and Options changes single values so a reader can meet a wrong signature, type or
 * length. withVersion() is the shortcut for an otherwise default image with a chosen file version.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// A minimal Windows executable image holding only a version resource, for the version reader.
namespace PeFixture {

struct Options
{
    quint16 major = 1, minor = 0, patch = 0, build = 0;
    quint16 productMajor = 9, productMinor = 9; // the product version must never be read
    bool pe32Plus = true;
    quint32 signature = 0xFEEF04BD;
    quint32 resourceType = 16; // RT_VERSION
    quint16 valueLength = 52;
    bool selfReferencingDirectory = false;
};

// Little-endian, as PE fields are: 0x8664 is stored as 64 86. The caller keeps both bytes inside
// the image.
inline void put16(QByteArray &image, int at, quint16 value)
{
    image[at] = char(value & 0xFF);
    image[at + 1] = char(value >> 8);
}

inline void put32(QByteArray &image, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = char((value >> (8 * i)) & 0xFF);
}

inline QByteArray build(const Options &options)
{
    const int peAt = 0x80;
    // The directory table holds 16 entries of 8 bytes, after 112 bytes of fields in PE32+ (240) or
    // 96 in PE32 (224).
    const int optionalSize = options.pe32Plus ? 240 : 224;
    const int optionalAt = peAt + 24;
    const int sectionAt = optionalAt + optionalSize;
    const int rawAt = 0x200;
    const quint32 rva = 0x1000;
    const int rawSize = 0x200;

    QByteArray image(rawAt + rawSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, peAt);
    // The explicit length keeps the two NULs; without it the replacement would be two bytes and
    // shift everything behind it.
    image.replace(peAt, 4, QByteArray("PE\0\0", 4));
    put16(image, peAt + 4, options.pe32Plus ? 0x8664 : 0x14C);
    put16(image, peAt + 6, 1);
    put16(image, peAt + 20, quint16(optionalSize));
    put16(image, peAt + 22, 0x22);

    put16(image, optionalAt, options.pe32Plus ? 0x20B : 0x10B);
    const int countAt = optionalAt + (options.pe32Plus ? 108 : 92);
    put32(image, countAt, 16);
    put32(image, countAt + 4 + 2 * 8, rva);
    put32(image, countAt + 4 + 2 * 8 + 4, 0x100);

    image.replace(sectionAt, 8, QByteArray(".rsrc\0\0\0", 8));
    put32(image, sectionAt + 8, 0x100);
    put32(image, sectionAt + 12, rva);
    put32(image, sectionAt + 16, rawSize);
    put32(image, sectionAt + 20, rawAt);

    // Resource tree: type -> name -> language -> data entry -> VS_VERSIONINFO.
    const int root = rawAt;
    put16(image, root + 14, 1);
    put32(image, root + 16, options.resourceType);
    put32(image, root + 20, 0x80000000u | 0x18);
    const int names = root + 0x18;
    put16(image, names + 14, 1);
    put32(image, names + 16, 1);
    // Offset 0x18 is this directory itself, so a reader that follows it without a depth limit
    // would go round forever.
    put32(image, names + 20, 0x80000000u | (options.selfReferencingDirectory ? 0x18 : 0x30));
    const int languages = root + 0x30;
    put16(image, languages + 14, 1);
    put32(image, languages + 16, 0x409);
    put32(image, languages + 20, 0x48);
    const int leaf = root + 0x48;
    // The data entry holds an RVA, not a file offset: 0x1058 lies 0x58 into the section, which is
    // file offset 0x258.
    put32(image, leaf, rva + 0x58);
    put32(image, leaf + 4, 92);

    const int block = root + 0x58;
    put16(image, block, 92);
    put16(image, block + 2, options.valueLength);
    const char key[] = "VS_VERSION_INFO";
    for (int i = 0; key[i]; ++i)
        put16(image, block + 6 + 2 * i, quint16(key[i]));
    // Six bytes of header and 32 of UTF-16 key with its NUL make 38, padded to 40 for 32-bit
    // alignment; 40 + 52 gives the block length 92.
    const int fixed = block + 40;
    put32(image, fixed, options.signature);
    put32(image, fixed + 4, 0x00010000);
    put32(image, fixed + 8, (quint32(options.major) << 16) | options.minor);
    put32(image, fixed + 12, (quint32(options.patch) << 16) | options.build);
    put32(image, fixed + 16, (quint32(options.productMajor) << 16) | options.productMinor);
    put32(image, fixed + 20, 0);
    return image;
}

inline QByteArray withVersion(quint16 major, quint16 minor, quint16 patch, quint16 build)
{
    Options options;
    options.major = major;
    options.minor = minor;
    options.patch = patch;
    options.build = build;
    return PeFixture::build(options);
}

} // namespace PeFixture
