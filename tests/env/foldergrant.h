#pragma once

#include <QString>

// Gives other users rights on a folder or file, as a careless administrator or an attacker would.
namespace FolderGrant {

#ifdef Q_OS_WIN
// An entry's owner and ACL as read from it, to which grants can be added in memory.
class Acl
{
public:
    Acl() = default;
    ~Acl();
    Acl(const Acl &) = delete;
    Acl &operator=(const Acl &) = delete;

    bool read(const QString &path, QString *error);
    // Adds an allow entry for a well-known account (WELL_KNOWN_SID_TYPE); `inheritance` takes the
    // flags of EXPLICIT_ACCESS.
    bool add(int wellKnownSid, unsigned long rights, unsigned long inheritance, QString *error);
    const void *owner() const { return m_owner; }
    const void *dacl() const { return m_dacl; }

private:
    void *m_descriptor = nullptr;
    void *m_owner = nullptr;
    void *m_dacl = nullptr;
    void *m_added = nullptr;
};

// Adds the grant to the entry's ACL on disk, as `icacls <path> /grant Users:(...)` does.
bool grant(const QString &path, int wellKnownSid, unsigned long rights, unsigned long inheritance, QString *error);
#else
constexpr unsigned kNobody = 65534;
constexpr unsigned kNoGroup = 65534;
bool isRoot();
// Changes the owner (and the group, unless it is -1) of the entry itself, not of a link's target.
bool changeOwner(const QString &path, unsigned uid, int gid = -1);
// Sets all mode bits, the sticky bit included (QFile::setPermissions cannot).
bool changeMode(const QString &path, unsigned mode);
#endif

} // namespace FolderGrant
