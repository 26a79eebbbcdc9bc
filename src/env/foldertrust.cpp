/*
 * Walks a path from the entry up to its top and stops at the first step that fails. The walk
 * covers the path as written and, where links make it differ, the resolved path too. What one step
 * must satisfy is left to checkEntry, which the platform files define.
 */
#include "env/foldertrust.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The folder above `path`, or empty at the top ("/", a drive, a network share).
QString parentOf(const QString &path)
{
    // A share is a top of its own: //server/share/a is followed by //server/share, and there the
    // walk ends instead of going on to //server.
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

Result<void> FolderTrust::isProtected(const QString &path) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const Result<void> written = checkChain(absolute);
    if (!written)
        return written;
    // The path as written may pass through links; what they lead to must hold as well.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    if (canonical.isEmpty())
        return Failure{QStringLiteral("%1 does not exist").arg(absolute)};
    if (canonical == absolute)
        return {};
    return checkChain(canonical);
}

bool FolderTrust::isOwnedByTrusted(const QString &path) const
{
    const QByteArray owner = ownerOf(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return !owner.isEmpty() && isTrustedOwner(owner);
}

Result<void> FolderTrust::checkChain(const QString &absolutePath) const
{
    bool isTarget = true;
    for (QString current = absolutePath; !current.isEmpty(); current = parentOf(current)) {
        const Result<void> entry = checkEntry(current, isTarget);
        if (!entry)
            return entry;
        // For /srv/a only /srv/a is judged as the target; /srv and / get the rule for folders
        // above.
        isTarget = false;
    }
    return {};
}
