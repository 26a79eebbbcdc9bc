#include "update/trust/filehash.h"

#include "fs/regularfile.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QCryptographicHash>
#else
#include <openssl/evp.h>
#endif

#include <memory>
#include <vector>

namespace {

constexpr qint64 ChunkSize = 1024 * 1024;

// One SHA-256 computation: OpenSSL's where we build with it, Qt's on Windows.
#ifdef Q_OS_WIN
class Sha256
{
public:
    bool start() { return true; }
    void add(const char *data, qint64 size) { m_hash.addData(data, int(size)); }
    QByteArray finish() { return m_hash.result(); }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};
#else
struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

class Sha256
{
public:
    bool start() { return m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1; }
    void add(const char *data, qint64 size) { EVP_DigestUpdate(m_context.get(), data, static_cast<size_t>(size)); }
    QByteArray finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> m_context{EVP_MD_CTX_new()};
};
#endif

} // namespace

Result<QString> sha256OfFile(const QString &path)
{
    // A pipe or a device would block the read or never end; packages are regular files.
    QFile file;
    const Result<void> opened = Fs::openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                                    QStringLiteral("not a regular file: %1").arg(path));
    if (!opened)
        return Failure{opened.error()};

    Sha256 hash;
    if (!hash.start())
        return Failure{QStringLiteral("unable to start SHA256 for %1").arg(path)};

    std::vector<char> buffer(ChunkSize);
    for (;;) {
        const qint64 count = file.read(buffer.data(), ChunkSize);
        if (count < 0)
            return Failure{file.errorString()};
        if (count == 0)
            break;
        hash.add(buffer.data(), count);
    }
    return QString::fromLatin1(hash.finish().toHex());
}

VerifyResult verifyFileSha256(const QString &path, const QString &expectedHex)
{
    const QString expected = expectedHex.trimmed();
    if (expected.isEmpty())
        return VerifyResult{false, QStringLiteral("expected SHA256 is empty")};

    const Result<QString> hashed = sha256OfFile(path);
    if (!hashed)
        return VerifyResult{false, hashed.error().isEmpty() ? QStringLiteral("unable to compute SHA256 for %1").arg(path)
                                                            : hashed.error()};
    const QString &actual = *hashed;

    if (actual.compare(expected, Qt::CaseInsensitive) != 0)
        return VerifyResult{false, QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)").arg(path, expected, actual)};
    return VerifyResult{true, QStringLiteral("SHA256 verified")};
}
