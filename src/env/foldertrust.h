#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

// Whether a folder or file can be changed by no one but the installation's owner and the
// administrators, so that what it holds may decide what the launcher trusts (release keys, the
// function library, the configuration).
//
// POSIX: the entry and every folder above it up to "/" belong to root or the installation's owner,
// and none is writable by group or others (a group that is the owner's private group does not count);
// a sticky folder above (as /tmp) is fine, because nobody else may rename or replace what root or the
// owner keep in it. The entry itself never gets that leave.
// Windows: the entry's owner, and everyone its ACL lets write, create or delete there, is one of the
// administrators, SYSTEM, TrustedInstaller or the installation's owner; no folder above lets anyone
// else delete, rename or re-permission what lies on the path.
// Symbolic links on the path are followed and the folders they lead through are checked as well.
class FolderTrust
{
public:
    // The installation's owner is the owner of `installationDir` (the launcher's own folder).
    explicit FolderTrust(const QString &installationDir);

    // Succeeds when no one else can change `path`; otherwise says what fails and where.
    Result<void> isProtected(const QString &path) const;
    // True when `path` itself belongs to root, the administrators or the installation's owner.
    bool isOwnedByTrusted(const QString &path) const;
#ifdef Q_OS_WIN
    // The rule for one entry on the path, given its owner (a PSID) and DACL (a PACL) as read from
    // `path`; `isTarget` for the entry asked about, false for a folder above it.
    Result<void> checkAcl(const QString &path, const void *owner, const void *dacl, bool isTarget) const;
#endif

private:
    Result<void> checkChain(const QString &absolutePath) const;
    // One step of the chain: `isTarget` for the entry asked about, false for the folders above it.
    Result<void> checkEntry(const QString &path, bool isTarget) const;
    bool isTrustedOwner(const QByteArray &owner) const;
    static QByteArray ownerOf(const QString &path);

    QByteArray m_owner; // a decimal uid on POSIX, the owner's SID bytes on Windows; empty when unknown
};
