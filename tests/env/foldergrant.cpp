/*
 * Edits owners and permissions of files and folders through the system's own calls, with one half
 * compiled on Windows and the other everywhere else. On Windows an Acl is first filled by read,
 * add then builds a longer list in memory, and grant writes that list back to the entry. Elsewhere
 * the functions are single POSIX calls whose result is compared with zero.
 */
#include "foldergrant.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>

#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FolderGrant {

#ifdef Q_OS_WIN
Acl::~Acl()
{
    // The owner is not freed because it points into the descriptor; the list lies in either the
    // descriptor or m_added. LocalFree accepts null, so an Acl that was never read can be
    // destroyed too.
    LocalFree(m_added);
    LocalFree(m_descriptor);
}

bool Acl::read(const QString &path, QString *error)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                               &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        *error = QStringLiteral("cannot read the ACL of %1: %2").arg(path).arg(result);
        return false;
    }
    m_descriptor = descriptor;
    m_owner = owner;
    m_dacl = dacl;
    return true;
}

bool Acl::add(int wellKnownSid, unsigned long rights, unsigned long inheritance, QString *error)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD sidSize = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(wellKnownSid), nullptr, sid.data(), &sidSize)) {
        *error = QStringLiteral("no SID of kind %1: %2").arg(wellKnownSid).arg(GetLastError());
        return false;
    }
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = inheritance;
    BuildTrusteeWithSidW(&access.Trustee, sid.data());
    PACL updated = nullptr;
    const DWORD result = SetEntriesInAclW(1, &access, static_cast<PACL>(m_dacl), &updated);
    if (result != ERROR_SUCCESS) {
        *error = QStringLiteral("cannot add the grant: %1").arg(result);
        return false;
    }
    // At the first add m_added is still null, so the list inside the descriptor stays alone. A
    // later add frees the list of the one before, which SetEntriesInAclW has already merged into
    // the new one.
    LocalFree(m_added);
    m_added = updated;
    m_dacl = updated;
    return true;
}

bool grant(const QString &path, int wellKnownSid, unsigned long rights, unsigned long inheritance, QString *error)
{
    Acl acl;
    if (!acl.read(path, error) || !acl.add(wellKnownSid, rights, inheritance, error))
        return false;
    // SetNamedSecurityInfoW takes a non-const name, hence the writable local string.
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD result = SetNamedSecurityInfoW(&native[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                               static_cast<PACL>(const_cast<void *>(acl.dacl())), nullptr);
    if (result != ERROR_SUCCESS)
        *error = QStringLiteral("cannot set the ACL of %1: %2").arg(path).arg(result);
    return result == ERROR_SUCCESS;
}
#else
bool isRoot()
{
    return ::geteuid() == 0;
}

bool changeOwner(const QString &path, unsigned uid, int gid)
{
    // The cast turns -1 into the gid_t value that lchown reads as "keep the group".
    return ::lchown(QFile::encodeName(path).constData(), uid, static_cast<gid_t>(gid)) == 0;
}

bool changeMode(const QString &path, unsigned mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
#endif

} // namespace FolderGrant
