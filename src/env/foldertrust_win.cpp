#include "env/foldertrust.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace {

// What lets someone put or change content in the entry itself.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC
    | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// What, on a folder above, lets someone move the path's next step aside or take the folder over.
constexpr DWORD kAboveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr wchar_t kOwnerRightsSid[] = L"S-1-3-4";

QByteArray sidBytes(PSID sid)
{
    if (!sid || !IsValidSid(sid))
        return QByteArray();
    return QByteArray(static_cast<const char *>(sid), static_cast<int>(GetLengthSid(sid)));
}

QByteArray wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> buffer(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!CreateWellKnownSid(type, nullptr, buffer.data(), &size))
        return QByteArray();
    return sidBytes(buffer.data());
}

QByteArray sidFromString(const wchar_t *text)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        return QByteArray();
    const QByteArray bytes = sidBytes(sid);
    LocalFree(sid);
    return bytes;
}

// The accounts that may always write: they can change any ACL anyway.
struct KnownSids
{
    QByteArray administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    QByteArray system = wellKnownSid(WinLocalSystemSid);
    QByteArray trustedInstaller = sidFromString(kTrustedInstallerSid);
    // Stand-ins that grant nothing by themselves on the entry (CREATOR OWNER and CREATOR GROUP only
    // seed inherited entries) or mean the owner, who is checked on its own.
    QByteArray creatorOwner = wellKnownSid(WinCreatorOwnerSid);
    QByteArray creatorGroup = wellKnownSid(WinCreatorGroupSid);
    QByteArray ownerRights = sidFromString(kOwnerRightsSid);
};

const KnownSids &knownSids()
{
    static const KnownSids sids;
    return sids;
}

struct SecurityInfo
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    DWORD error = ERROR_SUCCESS;

    explicit SecurityInfo(const QString &path)
    {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        error = GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                      &dacl, nullptr, &descriptor);
    }
    ~SecurityInfo() { LocalFree(descriptor); }
    SecurityInfo(const SecurityInfo &) = delete;
    SecurityInfo &operator=(const SecurityInfo &) = delete;
};

} // namespace

QByteArray FolderTrust::ownerOf(const QString &path)
{
    const SecurityInfo info(path);
    return info.error == ERROR_SUCCESS ? sidBytes(info.owner) : QByteArray();
}

bool FolderTrust::isTrustedOwner(const QByteArray &owner) const
{
    const KnownSids &sids = knownSids();
    return !owner.isEmpty()
        && (owner == sids.administrators || owner == sids.system || owner == sids.trustedInstaller
            || (!m_owner.isEmpty() && owner == m_owner));
}

Result<void> FolderTrust::checkEntry(const QString &path, bool isTarget) const
{
    const SecurityInfo info(path);
    if (info.error != ERROR_SUCCESS)
        return Failure{QStringLiteral("%1 cannot be examined: error %2").arg(path).arg(info.error)};
    return checkAcl(path, info.owner, info.dacl, isTarget);
}

Result<void> FolderTrust::checkAcl(const QString &path, const void *owner, const void *dacl, bool isTarget) const
{
    if (!isTrustedOwner(sidBytes(const_cast<void *>(owner))))
        return Failure{QStringLiteral("%1 is owned by another user").arg(path)};
    // No DACL at all lets everyone do everything.
    const auto *list = static_cast<const ACL *>(dacl);
    if (!list)
        return Failure{QStringLiteral("%1 is writable by other users").arg(path)};

    const DWORD rights = isTarget ? kChangeRights : kAboveRights;
    const KnownSids &sids = knownSids();
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void *ace = nullptr;
        if (!GetAce(const_cast<ACL *>(list), index, &ace))
            return Failure{QStringLiteral("%1 cannot be examined: unreadable ACL").arg(path)};
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        // Deny entries are not weighed: a grant to someone else is refused even when a deny might cover it.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE
            || header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return Failure{QStringLiteral("%1 is writable by other users").arg(path)}; // a grant we cannot read
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        if (!(allowed->Mask & rights))
            continue;
        const QByteArray grantee = sidBytes(const_cast<DWORD *>(&allowed->SidStart));
        if (isTrustedOwner(grantee) || grantee == sids.creatorOwner || grantee == sids.creatorGroup
            || grantee == sids.ownerRights)
            continue;
        return Failure{QStringLiteral("%1 is writable by other users").arg(path)};
    }
    return {};
}
