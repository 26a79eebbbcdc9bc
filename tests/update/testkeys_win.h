#pragma once

#include <QByteArray>

#include <algorithm>

#include "update/trust/rsasha256.h"

#include <windows.h>
#include <wincrypt.h>

// The Windows form of the test keys: made as keygen makes them (the CryptoAPI provider), a
// SubjectPublicKeyInfo ("PUBLIC KEY") and a PKCS #1 private key ("RSA PRIVATE KEY").
namespace TestKeys {

struct KeyPair
{
    QByteArray publicPem;
    QByteArray privatePem;
};

inline KeyPair makeRsaKey(unsigned bits = 2048)
{
    const Result<RsaKeyPair> made = generateRsaKeyPair(int(bits));
    if (!made)
        return KeyPair();
    return KeyPair{made->publicPem, made->privatePem};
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
