#include "update/trust/rsasha256.h"

#include "update/trust/manifestsignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The most recent OpenSSL error of this thread, or `fallback` when the queue is empty.
QString openSslError(const QString &fallback)
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

ContextPtr verifyContext(EVP_PKEY *key)
{
    ContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
        return nullptr;
    return context;
}

// One verification attempt; a failure names OpenSSL's reason.
Result<void> attempt(EVP_PKEY *key, const unsigned char *digest, const QByteArray &signature)
{
    ContextPtr context = verifyContext(key);
    if (!context)
        return Failure{openSslError(QStringLiteral("unable to set up RSA verification"))};
    const int rc = EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                   static_cast<size_t>(signature.size()), digest, SHA256_DIGEST_LENGTH);
    if (rc == 1) {
        ERR_clear_error();
        return {};
    }
    return Failure{openSslError(QStringLiteral("signature mismatch"))};
}

} // namespace

Result<void> verifyRsaSha256(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                             bool *mismatch)
{
    if (mismatch)
        *mismatch = false;
    ERR_clear_error();

    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(derPublicKey.constData());
    KeyPtr key(d2i_PUBKEY(nullptr, &cursor, derPublicKey.size()));
    if (!key)
        return Failure{QStringLiteral("d2i_PUBKEY failed: %1").arg(openSslError(QStringLiteral("unknown")))};
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return Failure{QStringLiteral("public key is not RSA (type %1)").arg(EVP_PKEY_get_base_id(key.get()))};

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), digest);

    const Result<void> direct = attempt(key.get(), digest, signature);
    if (direct)
        return {};

    QByteArray reversed = signature;
    std::reverse(reversed.begin(), reversed.end());
    const Result<void> reversedAttempt = attempt(key.get(), digest, reversed);
    if (reversedAttempt)
        return {};

    if (mismatch)
        *mismatch = true;
    return Failure{QStringLiteral("EVP_PKEY_verify direct=%1 reversed=%2").arg(direct.error(), reversedAttempt.error())};
}

Result<QByteArray> signRsaSha256(const QByteArray &privateKeyPem, const QByteArray &data)
{
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(privateKeyPem.constData(), privateKeyPem.size()));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return Failure{QStringLiteral("unable to read private key: %1").arg(openSslError(QStringLiteral("unknown")))};
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return Failure{QStringLiteral("private key is not RSA")};

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), digest);

    ContextPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 0;
    if (!context || EVP_PKEY_sign_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1
        || EVP_PKEY_sign(context.get(), nullptr, &length, digest, SHA256_DIGEST_LENGTH) != 1)
        return Failure{QStringLiteral("unable to sign: %1").arg(openSslError(QStringLiteral("unknown")))};
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(bytes.data()), &length, digest,
                      SHA256_DIGEST_LENGTH) != 1)
        return Failure{QStringLiteral("unable to sign: %1").arg(openSslError(QStringLiteral("unknown")))};
    bytes.resize(static_cast<int>(length));
    return bytes;
}

Result<RsaKeyPair> generateRsaKeyPair(int bits)
{
    ERR_clear_error();
    ContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
        return Failure{QStringLiteral("unable to make an RSA key: %1").arg(openSslError(QStringLiteral("unknown")))};
    KeyPtr key(raw);
    BioPtr privateBio(BIO_new(BIO_s_mem()));
    BioPtr publicBio(BIO_new(BIO_s_mem()));
    if (!privateBio || !publicBio
        || PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1)
        return Failure{QStringLiteral("unable to write the key: %1").arg(openSslError(QStringLiteral("unknown")))};
    const auto bytesOf = [](BIO *bio) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return QByteArray(data, int(size));
    };
    return RsaKeyPair{bytesOf(privateBio.get()), bytesOf(publicBio.get())};
}

QString signingKeyProblem(const QByteArray &pem)
{
    const QString kind = signingKeyKindProblem(pem);
    if (!kind.isEmpty())
        return kind;
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!key)
        return QStringLiteral("no PEM private key found; signing needs the RSA private key (PEM) that keygen writes");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return QStringLiteral("this is not an RSA key; release manifests are signed with an RSA private key (PEM), "
                              "as keygen makes one");
    return QString();
}
