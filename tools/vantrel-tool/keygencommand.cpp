// keygen: a release key pair for signing update manifests.

#include "toolcommand.h"

#include "fs/atomicwrite.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"
#include "update/trust/trustedkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The command's help text spells out 3072, signing-key.pem and update.pub as fixed words, so a
// change to one of these constants needs the same change there.
constexpr int kKeyBits = 3072;
const char kPrivateName[] = "signing-key.pem";
const char kPublicName[] = "update.pub";

// Writes a file that must not exist yet; the private key is owner-only before its first byte.
bool writeNewFile(const QString &path, const QByteArray &bytes, bool ownerOnly, QString *error)
{
    // NewOnly makes the open itself fail when the path exists, so a file that appears after the
    // caller's own check is still not overwritten.
    QFile file(path);
    // Unbuffered: a full disk shows at the write itself, and nothing is left to flush at the close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("unable to create %1: %2").arg(path, file.errorString());
        return false;
    }
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("unable to make %1 owner-only: %2").arg(path, file.errorString());
        // The error text is taken before the close, and the close comes before the remove because
        // Windows does not delete a file that is still open.
        file.close();
        QFile::remove(path);
        return false;
    }
    Result<void> written = Fs::writeAllBytes(file, bytes.constData(), bytes.size());
    // The sync runs only after a complete write; `written` then holds whichever of the two steps
    // failed first.
    if (written)
        written = Fs::syncFileToDisk(file);
    // A partly written file is removed, since one left behind would make the next run stop at the
    // check for existing keys.
    if (!written) {
        *error = QStringLiteral("unable to write %1: %2").arg(path, written.error());
        file.close();
        QFile::remove(path);
        return false;
    }
    file.close();
    return true;
}

// Checks the arguments, makes the folder, refuses existing files, and only then generates and
// writes the pair. Every failure after the argument check ends in a JSON document with ok false
// and the reason. The global options are not used here.
int runKeygen(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {QStringLiteral("--out")}, {});
    // A stray positional argument or a missing --out is a usage error too, even when parseArgs
    // itself reported no problem.
    if (!parsed.problem.isEmpty() || !parsed.positional.isEmpty() || !parsed.options.contains(QStringLiteral("--out")))
        return usageError(command, parsed.problem);
    const auto failed = [](const QString &error) {
        return printResult({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}, false);
    };
    const QDir out(parsed.options.value(QStringLiteral("--out")));
    // mkpath also succeeds when the folder is already there, so an existing folder can be named. A
    // relative DIR counts from the working directory.
    if (!QDir().mkpath(out.absolutePath()))
        return failed(QStringLiteral("unable to create %1").arg(out.absolutePath()));
    const QString privatePath = out.absoluteFilePath(QLatin1String(kPrivateName));
    const QString publicPath = out.absoluteFilePath(QLatin1String(kPublicName));
    // A key that exists may already sign releases a fleet trusts: it is never replaced.
    for (const QString &path : {privatePath, publicPath}) {
        // exists() follows links and is false for a link whose target is gone; isSymLink() catches
        // that case. Both paths are checked before the key generation, so a refusal leaves nothing
        // half done.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return failed(QStringLiteral("%1 exists already; keygen never overwrites a key").arg(path));
    }
    const Result<RsaKeyPair> pair = generateRsaKeyPair(kKeyBits);
    if (!pair)
        return failed(pair.error());
    // These are references into `pair`, which has to stay alive until the result is printed.
    const QByteArray &privatePem = pair->privatePem;
    const QByteArray &publicPem = pair->publicPem;
    QString error;
    if (!writeNewFile(privatePath, privatePem, true, &error))
        return failed(error);
    // Without its public half the private key is of no use and would block a rerun, so it goes as
    // well. It can only be the file this run created, because writeNewFile never opens an existing
    // one.
    if (!writeNewFile(publicPath, publicPem, false, &error)) {
        QFile::remove(privatePath);
        return failed(error);
    }
    return printResult({{QStringLiteral("ok"), true},
                        {QStringLiteral("privateKey"), privatePath},
                        {QStringLiteral("publicKey"), publicPath},
                        {QStringLiteral("bits"), kKeyBits},
                        {QStringLiteral("fingerprint"),
                         TrustedKeys::derSha256(readPemPublicKey(QString::fromLatin1(publicPem)))}},
                       true);
}

} // namespace

ToolCommand keygenCommand()
{
    return makeToolCommand(
        QStringLiteral("keygen"), QStringLiteral("--out DIR"),
        QStringLiteral("Makes an RSA 3072 key pair for signing releases: DIR/signing-key.pem (the private key, "
                       "PEM, readable by its owner only; keep it off the lines) and DIR/update.pub (the public "
                       "key, PEM, for config/update.pub or config/update.d/NAME.pub of the installations). "
                       "An existing key is never overwritten.\n"
                       "Output: {\"ok\", \"privateKey\", \"publicKey\", \"bits\", \"fingerprint\": the DER "
                       "SHA-256 of the public key, as the launcher logs it}; exit 1 on failure."),
        runKeygen);
}
