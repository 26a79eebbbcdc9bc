#include "env/foldertrust.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

constexpr size_t kLookupBufferCap = 1 << 20;

// Runs a reentrant passwd/group lookup, growing its buffer while the entry does not fit.
template <typename Entry, typename Key, typename Lookup>
bool lookUp(Key key, Entry *entry, std::vector<char> *buffer, Lookup lookup)
{
    buffer->resize(16384);
    for (;;) {
        Entry *result = nullptr;
        const int error = lookup(key, entry, buffer->data(), buffer->size(), &result);
        if (error == ERANGE && buffer->size() < kLookupBufferCap) {
            buffer->resize(buffer->size() * 2);
            continue;
        }
        return error == 0 && result != nullptr;
    }
}

bool hasAccessAcl(const QByteArray &path)
{
#ifdef __linux__
    return ::lgetxattr(path.constData(), "system.posix_acl_access", nullptr, 0) > 0;
#else
    Q_UNUSED(path);
    return true; // no way to tell here: a group write bit then counts as others'
#endif
}

// Debian and Ubuntu give each user a group of the same name and a group-writable umask; such a
// group (no other member, the owner's primary group) is the owner alone. An access ACL makes the
// group bits a mask over other users' entries, so it never counts as private.
bool isPrivateGroupOf(uid_t uid, gid_t gid, const QByteArray &path)
{
    if (hasAccessAcl(path))
        return false;
    passwd user{};
    std::vector<char> userBuffer;
    if (!lookUp(uid, &user, &userBuffer, ::getpwuid_r) || user.pw_gid != gid)
        return false;
    group groupEntry{};
    std::vector<char> groupBuffer;
    if (!lookUp(gid, &groupEntry, &groupBuffer, ::getgrgid_r))
        return false;
    if (std::strcmp(user.pw_name, groupEntry.gr_name) != 0)
        return false;
    for (char **member = groupEntry.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    }
    return true;
}

} // namespace

QByteArray FolderTrust::ownerOf(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    return QByteArray::number(static_cast<qulonglong>(info.st_uid));
}

bool FolderTrust::isTrustedOwner(const QByteArray &owner) const
{
    return owner == "0" || (!m_owner.isEmpty() && owner == m_owner);
}

Result<void> FolderTrust::checkEntry(const QString &path, bool isTarget) const
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0)
        return Failure{QStringLiteral("%1 cannot be examined: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    if (!isTrustedOwner(QByteArray::number(static_cast<qulonglong>(info.st_uid))))
        return Failure{QStringLiteral("%1 is owned by another user").arg(path)};
    // A link's own mode bits mean nothing; its folder and its target are checked in turn.
    if (S_ISLNK(info.st_mode))
        return {};
    const bool othersWrite = (info.st_mode & S_IWOTH)
        || ((info.st_mode & S_IWGRP) && !isPrivateGroupOf(info.st_uid, info.st_gid, native));
    if (!othersWrite)
        return {};
    // In a sticky folder others cannot rename or replace what root or the owner keep there.
    if (!isTarget && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX))
        return {};
    return Failure{QStringLiteral("%1 is writable by other users").arg(path)};
}
