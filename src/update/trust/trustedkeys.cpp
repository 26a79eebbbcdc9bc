#include "update/trust/trustedkeys.h"

#include "env/apppaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace TrustedKeys {

QStringList installedKeyPaths()
{
    // For callers that name no key (the tool's commands): the installation this run located.
    return AppPaths::installation().trustedKeyPaths();
}

QString displayName(const QString &keyPath)
{
    const QFileInfo info(keyPath);
    if (info.absoluteDir().dirName() == QLatin1String("update.d"))
        return QStringLiteral("update.d/") + info.fileName();
    return info.fileName();
}

QString derSha256(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

} // namespace TrustedKeys
