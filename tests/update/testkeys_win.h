/*
 * Generates an RSA key in a temporary CryptoAPI context and exports both halves as PEM. The public
 * half goes through the system's encoder in encoded(), while the private half is exported as a key
 * blob and turned into DER by pkcs1FromBlob() with the small DER helpers. pem() then wraps either
 * result in Base64.
 */
#pragma once

#include <QByteArray>

#include <algorithm>

#include <windows.h>
#include <wincrypt.h>

// The Windows form of the test keys: made by the CryptoAPI provider and written as PEM, a
// SubjectPublicKeyInfo ("PUBLIC KEY") and a PKCS #1 private key ("RSA PRIVATE KEY").
namespace TestKeys {

struct KeyPair
{
    QByteArray publicPem;
    QByteArray privatePem;
};

inline QByteArray pem(const char *label, const QByteArray &der)
{
    QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray body = der.toBase64();
    for (int at = 0; at < body.size(); at += 64)
        text += body.mid(at, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

// DER of a length and of an unsigned INTEGER given least significant byte first (as in key blobs).
inline QByteArray derLength(int length)
{
    // Lengths below 128 take one byte; longer ones take a marker and one or two bytes, so 257
    // becomes 82 01 01. Two bytes reach up to 65535.
    if (length < 0x80)
        return QByteArray(1, char(length));
    if (length < 0x100)
        return QByteArray("\x81") + char(length);
    return QByteArray("\x82") + char(length >> 8) + char(length & 0xFF);
}

// Takes its argument by value because it reverses and trims it, and needs at least one byte.
// Leading zeros go, but one byte stays so that zero is still a number. A set top bit would read as
// negative, so 80 becomes 02 02 00 80.
inline QByteArray derInteger(QByteArray littleEndian)
{
    std::reverse(littleEndian.begin(), littleEndian.end());
    while (littleEndian.size() > 1 && littleEndian.at(0) == '\0')
        littleEndian.remove(0, 1);
    if (uchar(littleEndian.at(0)) & 0x80)
        littleEndian.prepend('\0');
    return QByteArray("\x02") + derLength(littleEndian.size()) + littleEndian;
}

// PKCS #1 RSAPrivateKey from a PRIVATEKEYBLOB; written by hand because Wine has no encoder for it.
inline QByteArray pkcs1FromBlob(const QByteArray &blob)
{
    if (blob.size() < 20)
        return QByteArray();
    // An 8-byte blob header and a 12-byte RSA header come first: the bit length is at 12, the
    // public exponent at 16 and the key numbers start at 20. For 2048 bits, full is 256 and half
    // is 128, so at least 1172 bytes are needed.
    const quint32 bits = quint32(uchar(blob[12])) | quint32(uchar(blob[13])) << 8 | quint32(uchar(blob[14])) << 16
        | quint32(uchar(blob[15])) << 24;
    const int full = int(bits / 8), half = int(bits / 16);
    if (blob.size() < 20 + full * 2 + half * 5)
        return QByteArray();
    int at = 20;
    auto take = [&](int size) {
        const QByteArray part = blob.mid(at, size);
        at += size;
        return part;
    };
    // Each take() moves the offset on, so the order of these declarations must follow the blob,
    // where d comes last. PKCS #1 wants d straight after the public exponent, hence the different
    // order below.
    const QByteArray modulus = take(full), p = take(half), q = take(half), dp = take(half), dq = take(half),
                     qinv = take(half), d = take(full);
    const QByteArray body = derInteger(QByteArray(1, '\0')) + derInteger(modulus) + derInteger(blob.mid(16, 4))
        + derInteger(d) + derInteger(p) + derInteger(q) + derInteger(dp) + derInteger(dq) + derInteger(qinv);
    return QByteArray("\x30") + derLength(body.size()) + body;
}

inline QByteArray encoded(LPCSTR type, const void *structure)
{
    BYTE *out = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, structure, CRYPT_ENCODE_ALLOC_FLAG,
                             nullptr, &out, &size))
        return QByteArray();
    // The encoder allocated this buffer, so it is copied and then released with LocalFree.
    const QByteArray der(reinterpret_cast<const char *>(out), int(size));
    LocalFree(out);
    return der;
}

inline KeyPair makeRsaKey(unsigned bits = 2048)
{
    KeyPair pair;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return pair;
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key size; without CRYPT_EXPORTABLE the private blob
    // could not be exported.
    if (CryptGenKey(provider, AT_KEYEXCHANGE, (DWORD(bits) << 16) | CRYPT_EXPORTABLE, &key)) {
        DWORD size = 0;
        // The first call only asks for the size. The structure filled by the second points into
        // the same buffer, so info must live until encoded() has run.
        CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size);
        QByteArray info(int(size), '\0');
        auto *publicInfo = reinterpret_cast<CERT_PUBLIC_KEY_INFO *>(info.data());
        if (size && CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, publicInfo, &size))
            pair.publicPem = pem("PUBLIC KEY", encoded(X509_PUBLIC_KEY_INFO, publicInfo));
        DWORD blobSize = 0;
        CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
        QByteArray blob(int(blobSize), '\0');
        if (blobSize && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE *>(blob.data()), &blobSize))
            pair.privatePem = pem("RSA PRIVATE KEY", pkcs1FromBlob(blob));
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return pair;
}

// A public key of another algorithm, to show that only RSA is accepted (public, so a fixed one).
inline QByteArray makeEcPublicPem()
{
    return QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\n"
                             "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEtPfCYK52UJlSmsO8mJzpm/D3YVKZ\n"
                             "bJLNkASIlDzUTbGJPW4LpYKfWCZU3bU1LerlYad3/Ik7yNIQ143yqsgpSw==\n"
                             "-----END PUBLIC KEY-----\n");
}

} // namespace TestKeys
