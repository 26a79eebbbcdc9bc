/*
 * Moves a folder by one system rename and, when that is refused, helps tell why. A refusal is
 * sorted into another volume or something in use, and the swap code retries or copies on the
 * strength of those flags. For a folder in use, the search below yields the path that blocks the
 * move, and that path is then used to ask which programs hold it. Both lookups work on Windows
 * alone and give an empty result elsewhere. The one piece of shared state is the test hook, read
 * at each rename.
 */
#include "update/install/projectswapmove.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#include <restartmanager.h>

#include <vector>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace {

std::atomic<FolderRenameSeam> g_seam{nullptr};

#ifdef Q_OS_WIN
// Makes the path absolute with backslashes; a link in it is not resolved, so the link itself is
// what gets moved or probed.
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

QString systemText(DWORD code)
{
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders in the message alone,
    // as no arguments are passed.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QStringLiteral("system error %1").arg(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}

// A sharing violation on this open means another handle stands in the way of a move.
bool sharingRefused(const QString &path, bool folder)
{
    // A file: exclusive read access conflicts with any other handle that reads or writes it. A
    // folder: delete access conflicts with a handle that does not share deletion (a console
    // window whose current folder it is).
    const DWORD access = folder ? DELETE : GENERIC_READ;
    const DWORD share = folder ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    // A link is opened as itself, not its target; Windows opens a folder handle only with backup
    // semantics.
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    HANDLE handle = CreateFileW(nativePath(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // Other errors, such as a vanished file, do not count as held, so the search goes on.
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}
#endif

} // namespace

void setFolderRenameSeam(FolderRenameSeam seam)
{
    g_seam.store(seam);
}

bool renameFolder(const QString &from, const QString &to, FolderRenameFailure *failure)
{
    FolderRenameFailure local;
    FolderRenameFailure &why = failure ? *failure : local;
    // moveTree passes the same struct to each attempt, so an earlier refusal must not linger.
    why = FolderRenameFailure();
    if (const FolderRenameSeam seam = g_seam.load()) {
        if (seam(from, to, &why))
            return false;
    }
#ifdef Q_OS_WIN
    // No MOVEFILE_COPY_ALLOWED: across volumes Windows would copy and delete, file by file.
    if (MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), 0))
        return true;
    const DWORD code = GetLastError();
    why.crossVolume = code == ERROR_NOT_SAME_DEVICE;
    // Windows may report an open file below the folder as access denied, so that code counts as in
    // use. moveTree then makes up to five attempts with four waits of 100 ms.
    why.inUse = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    why.text = systemText(code);
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    // rename() would replace an empty folder at `to`; a move never lands on something there.
    if (QFileInfo(to).exists() || QFileInfo(to).isSymLink()) {
        why.text = QString::fromLocal8Bit(std::strerror(EEXIST));
        return false;
    }
    if (std::rename(source.constData(), destination.constData()) == 0)
        return true;
    // Saved at once, since later calls may change errno.
    const int code = errno;
    why.crossVolume = code == EXDEV;
    why.inUse = code == EBUSY;
    why.text = QString::fromLocal8Bit(std::strerror(code));
#endif
    return false;
}

QString findEntryHeldOpen(const QString &root)
{
#ifdef Q_OS_WIN
    QStringList folders;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry = it.fileInfo();
        // Real folders wait until the files are probed, because an open file is the more exact
        // answer.
        if (entry.isDir() && !entry.isSymLink()) {
            folders << path;
            continue;
        }
        if (sharingRefused(path, false))
            return path;
    }
    folders << QDir::cleanPath(root);
    for (const QString &folder : qAsConst(folders)) {
        if (sharingRefused(folder, true))
            return folder;
    }
#else
    Q_UNUSED(root)
#endif
    return QString();
}

QStringList programsHolding(const QString &path)
{
    QStringList programs;
#ifdef Q_OS_WIN
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return programs;
    const std::wstring native = nativePath(path);
    LPCWSTR files[] = {native.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        std::vector<RM_PROCESS_INFO> info;
        // Without a buffer this only asks for the size. If it reports 2, the loop makes room for
        // 2; should a third program appear meanwhile, the next round makes room for 3.
        DWORD status = RmGetList(session, &needed, &count, nullptr, &reasons);
        // The list may grow between the two calls; a few rounds settle it.
        for (int round = 0; status == ERROR_MORE_DATA && round < 3; ++round) {
            info.resize(needed);
            count = needed;
            status = RmGetList(session, &needed, &count, info.data(), &reasons);
        }
        if (status == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < info.size(); ++i) {
                programs << QStringLiteral("%1 (pid %2)")
                                .arg(QString::fromWCharArray(info[i].strAppName),
                                     QString::number(info[i].Process.dwProcessId));
            }
        }
    }
    RmEndSession(session);
#else
    Q_UNUSED(path)
#endif
    return programs;
}
