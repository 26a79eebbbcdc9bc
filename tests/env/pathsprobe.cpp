// Runs the installation layout from wherever this executable was copied and prints the result;
// each manifest file named on the command line is verified with the keys the installation trusts.

#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/trustedkeys.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Collects the answers in one JSON object and writes it in a single call at the end, so the caller
// can parse the whole output as one document. A manifest that fails to verify does not change the
// exit code; it shows only in the "verified" array.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Set before the first AppPaths call, so that a path Qt derives from these names already sees
    // them.
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));
    AppPaths::ensureLayout();

    QJsonObject result;
    result.insert(QStringLiteral("appDir"), QCoreApplication::applicationDirPath());
    result.insert(QStringLiteral("rootDir"), AppPaths::rootDir());
    result.insert(QStringLiteral("isRepositoryLayout"), AppPaths::isRepositoryLayout());
    result.insert(QStringLiteral("userDir"), AppPaths::userDir());
    result.insert(QStringLiteral("projectsDir"), AppPaths::projectsDir());
    result.insert(QStringLiteral("pluginsDir"), AppPaths::pluginsDir());
    result.insert(QStringLiteral("dataDir"), AppPaths::dataDir());
    result.insert(QStringLiteral("configDir"), AppPaths::configDir());
    result.insert(QStringLiteral("componentRoot"), AppPaths::componentRoot());
    result.insert(QStringLiteral("functionLibPath"), AppPaths::functionLibPath());
    result.insert(QStringLiteral("updatePublicKeyPath"), AppPaths::updatePublicKeyPath());
    result.insert(QStringLiteral("trustedKeys"), QJsonArray::fromStringList(TrustedKeys::installedKeyPaths()));
    // Asked twice: a refusal is still logged once.
    TrustedKeys::installedKeyPaths();
    QJsonArray verified;
    // The first argument is the program itself.
    const QStringList manifests = QCoreApplication::arguments().mid(1);
    for (const QString &path : manifests) {
        QFile file(path);
        // A file that cannot be opened is checked as empty text instead of being skipped, so entry
        // n of "verified" still belongs to the nth manifest of the command line.
        const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        const VerifyResult check = verifyManifest(text, QString());
        verified.append(QJsonObject{{QStringLiteral("ok"), check.ok}, {QStringLiteral("message"), check.message}});
    }
    result.insert(QStringLiteral("verified"), verified);
    // Read last, so that the lines written during the key lookups and verifications above are
    // included.
    result.insert(QStringLiteral("log"), QJsonArray::fromStringList(LauncherLog::instance().lines()));
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
