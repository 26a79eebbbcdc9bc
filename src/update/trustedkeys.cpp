/*
 * Locates the public key files for updates and describes them: the main key comes first, then the
 * *.pub files of update.d in name order.
 */
#include "update/trustedkeys.h"

#include "env/apppaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace TrustedKeys {

QStringList installedKeyPaths()
{
    const QString mainKey = AppPaths::updatePublicKeyPath();
    QStringList paths{mainKey};
    const QDir rotation(AppPaths::configDir() + QStringLiteral("/update.d"));
    // A missing folder gives an empty list; the main path is returned without a check that it
    // exists.
    const QFileInfoList keys = rotation.entryInfoList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name);
    for (const QFileInfo &key : keys)
        paths << key.absoluteFilePath();
    return paths;
}

QString displayName(const QString &keyPath)
{
    const QFileInfo info(keyPath);
    if (info.absoluteDir().dirName() == QLatin1String("update.d"))
        return QStringLiteral("update.d/") + info.fileName();
    return info.fileName();
}

// Gives 64 lower-case hex digits.
QString derSha256(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

} // namespace TrustedKeys
