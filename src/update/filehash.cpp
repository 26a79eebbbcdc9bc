/*
 * Computes a file's SHA256 with OpenSSL and compares it with an expected hex value.
 * verifyFileSha256 relies on sha256OfFile, which reports failure as an empty string plus an
 * optional error text, and turns the outcome into a VerifyResult with a message.
 */
#include "update/filehash.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

constexpr qint64 ChunkSize = 1024 * 1024;

} // namespace

QString sha256OfFile(const QString &path, QString *error)
{
    // A pipe or a device would block the read or never end; packages are regular files.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("not a regular file: %1").arg(path);
        return QString();
    }
    QFile file(path);
    // The reads are already 1 MiB each, so QFile's own buffer would bring nothing.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return QString();
    }

    // The deleter frees the context on every return path below, including a failed read.
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        if (error)
            *error = QStringLiteral("unable to start SHA256 for %1").arg(path);
        return QString();
    }

    // One buffer serves all reads, so memory use does not grow with the file's size.
    std::vector<char> buffer(ChunkSize);
    for (;;) {
        const qint64 count = file.read(buffer.data(), ChunkSize);
        // A negative count is a read error and 0 is the end. Treating both as the end would give a
        // digest of only part of the file.
        if (count < 0) {
            if (error)
                *error = file.errorString();
            return QString();
        }
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // SHA256 yields 32 bytes, so the text has 64 lowercase hex digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

VerifyResult verifyFileSha256(const QString &path, const QString &expectedHex)
{
    // Surrounding blanks or a line break in the expected value would otherwise cause a mismatch.
    const QString expected = expectedHex.trimmed();
    if (expected.isEmpty())
        return VerifyResult{false, QStringLiteral("expected SHA256 is empty")};

    QString error;
    const QString actual = sha256OfFile(path, &error);
    if (actual.isEmpty())
        return VerifyResult{false, error.isEmpty() ? QStringLiteral("unable to compute SHA256 for %1").arg(path) : error};

    // toHex writes lowercase, while the expected value may be in uppercase.
    if (actual.compare(expected, Qt::CaseInsensitive) != 0)
        return VerifyResult{false, QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)").arg(path, expected, actual)};
    return VerifyResult{true, QStringLiteral("SHA256 verified")};
}
