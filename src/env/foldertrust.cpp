#include "env/foldertrust.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The folder above `path`, or empty at the top ("/", a drive, a network share).
QString parentOf(const QString &path)
{
    static const QRegularExpression kShareRoot(QStringLiteral("^//[^/]+/[^/]+/?$"));
    if (kShareRoot.match(path).hasMatch())
        return QString();
    const QString parent = QFileInfo(path).absolutePath();
    return parent == path ? QString() : parent;
}

} // namespace

FolderTrust::FolderTrust(const QString &installationDir)
    : m_owner(ownerOf(QDir::cleanPath(QFileInfo(installationDir).absoluteFilePath())))
{
}

bool FolderTrust::isProtected(const QString &path, QString *why) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!checkChain(absolute, why))
        return false;
    // The path as written may pass through links; what they lead to must hold as well.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    if (canonical.isEmpty()) {
        if (why)
            *why = QStringLiteral("%1 does not exist").arg(absolute);
        return false;
    }
    return canonical == absolute || checkChain(canonical, why);
}

bool FolderTrust::isOwnedByTrusted(const QString &path) const
{
    const QByteArray owner = ownerOf(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return !owner.isEmpty() && isTrustedOwner(owner);
}

bool FolderTrust::checkChain(const QString &absolutePath, QString *why) const
{
    bool isTarget = true;
    for (QString current = absolutePath; !current.isEmpty(); current = parentOf(current)) {
        if (!checkEntry(current, isTarget, why))
            return false;
        isTarget = false;
    }
    return true;
}
