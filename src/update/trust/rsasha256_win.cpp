#include "update/trust/rsasha256.h"

#include "update/trust/manifestsignature.h"

#include <QCryptographicHash>

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>

// The Windows form: CNG first, the legacy CryptoAPI provider second, each with the signature as given
// and then byte-reversed. CryptVerifySignature reads signatures least significant byte first, so a
// PKCS #1 signature verifies there in its reversed attempt.

namespace {

QString lastError()
{
    return QString::number(GetLastError());
}

// NTSTATUS sign-extended to 64 bits, upper-case hex without leading zeros.
QString statusText(NTSTATUS status)
{
    return QString::number(static_cast<quint64>(static_cast<qint64>(status)), 16).toUpper();
}

QByteArray reversedBytes(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    std::reverse(copy.begin(), copy.end());
    return copy;
}

const BYTE *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const BYTE *>(bytes.constData());
}

// A decoded SubjectPublicKeyInfo, freed with LocalFree as CRYPT_DECODE_ALLOC_FLAG asks.
class KeyInfo
{
public:
    ~KeyInfo()
    {
        if (m_info)
            LocalFree(m_info);
    }
    bool decode(const QByteArray &der)
    {
        DWORD size = 0;
        return CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, bytesOf(der), DWORD(der.size()),
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &m_info, &size)
            && m_info;
    }
    CERT_PUBLIC_KEY_INFO *get() const { return m_info; }

private:
    CERT_PUBLIC_KEY_INFO *m_info = nullptr;
};

class LegacyContext
{
public:
    ~LegacyContext()
    {
        if (key)
            CryptDestroyKey(key);
        if (provider)
            CryptReleaseContext(provider, 0);
    }
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
};

NTSTATUS cngAttempt(BCRYPT_KEY_HANDLE key, const QByteArray &digest, const QByteArray &signature)
{
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return BCryptVerifySignature(key, &padding, const_cast<PUCHAR>(bytesOf(digest)), ULONG(digest.size()),
                                 const_cast<PUCHAR>(bytesOf(signature)), ULONG(signature.size()), BCRYPT_PAD_PKCS1);
}

// One legacy attempt; 0 on success, else the last error of the call that failed.
DWORD legacyAttempt(const LegacyContext &context, const QByteArray &data, const QByteArray &signature)
{
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(context.provider, CALG_SHA_256, 0, 0, &hash))
        return GetLastError();
    DWORD result = 0;
    if (!CryptHashData(hash, bytesOf(data), DWORD(data.size()), 0)
        || !CryptVerifySignatureA(hash, bytesOf(signature), DWORD(signature.size()), context.key, nullptr, 0)) {
        // A failed call that leaves no error code still must not read as a success.
        result = GetLastError();
        if (result == 0)
            result = DWORD(NTE_BAD_SIGNATURE);
    }
    CryptDestroyHash(hash);
    return result;
}

Result<void> verifyLegacy(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                          const QString &base)
{
    LegacyContext context;
    if (!CryptAcquireContextW(&context.provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        context.provider = 0;
        return Failure{base + QStringLiteral("; CryptAcquireContext failed: %1").arg(lastError())};
    }
    KeyInfo info;
    if (!info.decode(derPublicKey))
        return Failure{base + QStringLiteral("; CryptDecodeObjectEx(legacy) failed: %1").arg(lastError())};
    if (!CryptImportPublicKeyInfo(context.provider, X509_ASN_ENCODING, info.get(), &context.key)) {
        context.key = 0;
        return Failure{base + QStringLiteral("; CryptImportPublicKeyInfo failed: %1").arg(lastError())};
    }
    const DWORD direct = legacyAttempt(context, data, signature);
    if (direct == 0)
        return {};
    const DWORD reversed = legacyAttempt(context, data, reversedBytes(signature));
    if (reversed == 0)
        return {};
    return Failure{base + QStringLiteral("; CryptVerifySignature direct=%1 reversed=%2").arg(direct).arg(reversed)};
}

// One DER element at `at`: its tag, and the span of its contents. False when it does not fit.
bool readElement(const QByteArray &der, int at, uchar *tag, int *start, int *length)
{
    if (at + 2 > der.size())
        return false;
    *tag = uchar(der[at]);
    int size = uchar(der[at + 1]);
    int cursor = at + 2;
    if (size & 0x80) {
        const int count = size & 0x7F;
        if (count < 1 || count > 3 || cursor + count > der.size())
            return false;
        size = 0;
        for (int i = 0; i < count; ++i)
            size = (size << 8) | uchar(der[cursor++]);
    }
    if (size > der.size() - cursor)
        return false;
    *start = cursor;
    *length = size;
    return true;
}

// The PKCS #1 key inside a PKCS #8 PrivateKeyInfo { version, algorithm, OCTET STRING key }; read by
// hand because Wine's crypt32 has no decoder for it. Anything else is returned as it is.
QByteArray unwrapPkcs8(const QByteArray &der)
{
    uchar tag = 0;
    int start = 0, length = 0;
    if (!readElement(der, 0, &tag, &start, &length) || tag != 0x30)
        return der;
    int at = start;
    for (const uchar expected : {uchar(0x02), uchar(0x30)}) {
        int inner = 0, size = 0;
        if (!readElement(der, at, &tag, &inner, &size) || tag != expected)
            return der;
        at = inner + size;
    }
    if (!readElement(der, at, &tag, &start, &length) || tag != 0x04)
        return der;
    return der.mid(start, length);
}

} // namespace

Result<void> verifyRsaSha256(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                             bool *mismatch)
{
    if (mismatch)
        *mismatch = false;

    KeyInfo info;
    if (!info.decode(derPublicKey))
        return Failure{QStringLiteral("CryptDecodeObjectEx failed: %1").arg(lastError())};
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &key) || !key)
        return Failure{QStringLiteral("CryptImportPublicKeyInfoEx2 failed: %1").arg(lastError())};

    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    const NTSTATUS direct = cngAttempt(key, digest, signature);
    NTSTATUS reversed = direct;
    if (!BCRYPT_SUCCESS(direct))
        reversed = cngAttempt(key, digest, reversedBytes(signature));
    BCryptDestroyKey(key);
    if (BCRYPT_SUCCESS(direct) || BCRYPT_SUCCESS(reversed))
        return {};

    const QString base = QStringLiteral("BCryptVerifySignature direct=0x%1 reversed=0x%2")
                             .arg(statusText(direct), statusText(reversed));
    // CNG turns down a key of another kind as it turns down a wrong signature; only an RSA key
    // makes the failure a mismatch.
    const bool rsaKey = info.get()->Algorithm.pszObjId
        && qstrcmp(info.get()->Algorithm.pszObjId, szOID_RSA_RSA) == 0;
    const Result<void> legacy = verifyLegacy(derPublicKey, data, signature, base);
    if (legacy)
        return {};
    if (mismatch)
        *mismatch = rsaKey;
    return legacy;
}

// Release tooling: signs with the CryptoAPI provider, which gives the signature least significant
// byte first; it is handed out in PKCS #1 order like the OpenSSL form does.
Result<QByteArray> signRsaSha256(const QByteArray &privateKeyPem, const QByteArray &data)
{
    const QByteArray der = readPemPublicKey(QString::fromLatin1(privateKeyPem));
    if (der.isEmpty())
        return Failure{QStringLiteral("unable to read private key: no PEM block")};
    // PKCS #8 ("PRIVATE KEY") wraps the PKCS #1 key ("RSA PRIVATE KEY"); both are taken.
    const QByteArray rsaKey = unwrapPkcs8(der);
    BYTE *blob = nullptr;
    DWORD blobSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, bytesOf(rsaKey),
                             DWORD(rsaKey.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize)
        || !blob)
        return Failure{QStringLiteral("unable to read private key: CryptDecodeObjectEx failed: %1").arg(lastError())};

    LegacyContext context;
    bool ok = CryptAcquireContextW(&context.provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    if (!ok)
        context.provider = 0;
    ok = ok && CryptImportKey(context.provider, blob, blobSize, 0, 0, &context.key);
    LocalFree(blob);
    if (!ok)
        return Failure{QStringLiteral("unable to read private key: CryptImportKey failed: %1").arg(lastError())};

    HCRYPTHASH hash = 0;
    DWORD length = 0;
    QByteArray bytes;
    ok = CryptCreateHash(context.provider, CALG_SHA_256, 0, 0, &hash)
        && CryptHashData(hash, bytesOf(data), DWORD(data.size()), 0)
        && CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length);
    if (ok) {
        bytes.resize(int(length));
        ok = CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, reinterpret_cast<BYTE *>(bytes.data()), &length);
    }
    const QString why = lastError();
    if (hash)
        CryptDestroyHash(hash);
    if (!ok)
        return Failure{QStringLiteral("unable to sign: %1").arg(why)};
    bytes.resize(int(length));
    return reversedBytes(bytes);
}

namespace {

QByteArray pemOf(const char *label, const QByteArray &der)
{
    QByteArray pem = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray base64 = der.toBase64();
    for (int i = 0; i < base64.size(); i += 64)
        pem += base64.mid(i, 64) + '\n';
    return pem + "-----END " + label + "-----\n";
}

// CryptEncodeObjectEx into a QByteArray.
bool encodeObject(LPCSTR type, const void *value, QByteArray *der)
{
    BYTE *encoded = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, value, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                             &encoded, &size)
        || !encoded)
        return false;
    *der = QByteArray(reinterpret_cast<const char *>(encoded), int(size));
    LocalFree(encoded);
    return true;
}

QByteArray derLength(int length)
{
    if (length < 0x80)
        return QByteArray(1, char(length));
    if (length < 0x100)
        return QByteArray("\x81") + char(length);
    return QByteArray("\x82") + char(length >> 8) + char(length & 0xFF);
}

// An unsigned INTEGER given least significant byte first, as key blobs hold it.
QByteArray derInteger(QByteArray littleEndian)
{
    std::reverse(littleEndian.begin(), littleEndian.end());
    while (littleEndian.size() > 1 && littleEndian.at(0) == '\0')
        littleEndian.remove(0, 1);
    if (uchar(littleEndian.at(0)) & 0x80)
        littleEndian.prepend('\0');
    return QByteArray("\x02") + derLength(littleEndian.size()) + littleEndian;
}

// PKCS #1 RSAPrivateKey from a PRIVATEKEYBLOB, written by hand: Wine has no encoder for it.
QByteArray pkcs1FromBlob(const QByteArray &blob)
{
    if (blob.size() < 20)
        return QByteArray();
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
    const QByteArray modulus = take(full), p = take(half), q = take(half), dp = take(half), dq = take(half),
                     qinv = take(half), d = take(full);
    const QByteArray body = derInteger(QByteArray(1, '\0')) + derInteger(modulus) + derInteger(blob.mid(16, 4))
        + derInteger(d) + derInteger(p) + derInteger(q) + derInteger(dp) + derInteger(dq) + derInteger(qinv);
    return QByteArray("\x30") + derLength(body.size()) + body;
}

} // namespace

Result<RsaKeyPair> generateRsaKeyPair(int bits)
{
    LegacyContext context;
    if (!CryptAcquireContextW(&context.provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        context.provider = 0;
        return Failure{QStringLiteral("unable to make an RSA key: CryptAcquireContext failed: %1").arg(lastError())};
    }
    if (!CryptGenKey(context.provider, AT_KEYEXCHANGE, (DWORD(bits) << 16) | CRYPT_EXPORTABLE, &context.key))
        return Failure{QStringLiteral("unable to make an RSA key: CryptGenKey failed: %1").arg(lastError())};
    const auto failed = [](const char *step) {
        return Failure{QStringLiteral("unable to write the key: %1 failed: %2").arg(QLatin1String(step), lastError())};
    };
    DWORD blobSize = 0;
    QByteArray blob;
    if (!CryptExportKey(context.key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize))
        return failed("CryptExportKey");
    blob.resize(int(blobSize));
    if (!CryptExportKey(context.key, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE *>(blob.data()), &blobSize))
        return failed("CryptExportKey");
    const QByteArray privateDer = pkcs1FromBlob(blob);
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    if (privateDer.isEmpty())
        return failed("the private key blob");
    DWORD infoSize = 0;
    QByteArray info;
    if (!CryptExportPublicKeyInfo(context.provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &infoSize))
        return failed("CryptExportPublicKeyInfo");
    info.resize(int(infoSize));
    if (!CryptExportPublicKeyInfo(context.provider, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO *>(info.data()), &infoSize))
        return failed("CryptExportPublicKeyInfo");
    QByteArray publicDer;
    if (!encodeObject(X509_PUBLIC_KEY_INFO, info.constData(), &publicDer))
        return failed("CryptEncodeObjectEx(X509_PUBLIC_KEY_INFO)");
    return RsaKeyPair{pemOf("RSA PRIVATE KEY", privateDer), pemOf("PUBLIC KEY", publicDer)};
}

QString signingKeyProblem(const QByteArray &pem)
{
    const QString kind = signingKeyKindProblem(pem);
    if (!kind.isEmpty())
        return kind;
    if (!pem.contains("-----BEGIN RSA PRIVATE KEY-----") && !pem.contains("-----BEGIN PRIVATE KEY-----"))
        return QStringLiteral("no PEM private key found; signing needs the RSA private key (PEM) that keygen writes");
    return QString();
}
