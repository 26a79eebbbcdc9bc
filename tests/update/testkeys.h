#pragma once

#include <QByteArray>

#ifdef Q_OS_WIN
#include "testkeys_win.h"
#else
#include "update/trust/rsasha256.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// RSA key pairs made at test time, as PEM text.
namespace TestKeys {

struct KeyPair
{
    QByteArray publicPem;
    QByteArray privatePem;
};

inline QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    // The pointer refers to the BIO's own buffer, so the bytes must be copied before the caller
    // frees the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(size));
}

inline KeyPair makeRsaKey(unsigned bits = 2048)
{
    const Result<RsaKeyPair> made = generateRsaKeyPair(int(bits));
    if (!made)
        return KeyPair();
    return KeyPair{made->publicPem, made->privatePem};
}

// A public key of another algorithm, to show that only RSA is accepted.
inline QByteArray makeEcPublicPem()
{
    QByteArray pem;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        return pem;
    BIO *pub = BIO_new(BIO_s_mem());
    if (PEM_write_bio_PUBKEY(pub, key) == 1)
        pem = bioText(pub);
    BIO_free(pub);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace TestKeys
#endif
