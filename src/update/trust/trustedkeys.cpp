#include "update/trust/trustedkeys.h"

#include "env/apppaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace TrustedKeys {

QStringList installedKeyPaths()
{
    const QString mainKey = AppPaths::updatePublicKeyPath();
    QStringList paths{mainKey};
    const QString rotationPath = AppPaths::configDir() + QStringLiteral("/update.d");
    // Outside the installation's own folder, a key counts only where no one else could have put it.
    if (!QFileInfo(rotationPath).isDir() || !AppPaths::isTrustedConfigPath(rotationPath))
        return paths;
    const QDir rotation(rotationPath);
    const QFileInfoList keys = rotation.entryInfoList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name);
    for (const QFileInfo &key : keys) {
        if (AppPaths::isTrustedConfigPath(key.absoluteFilePath()))
            paths << key.absoluteFilePath();
    }
    return paths;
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
