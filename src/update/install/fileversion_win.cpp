/*
 * Answers fileVersionOf on Windows by asking the system for an executable's version resource,
 * copying it into a buffer and formatting the four parts of its fixed block; a failed step gives
 * an empty string.
 */
#include "update/install/fileversion.h"

#include "fs/regularfile.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <vector>

QString fileVersionOf(const QString &path)
{
    // Only regular files: the version functions would load whatever a name points at.
    if (Fs::entryKindAt(path) != Fs::EntryKind::Regular)
        return QString();
    const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(native.c_str(), &handle);
    if (size == 0)
        return QString();
    std::vector<BYTE> buffer(size, 0);
    if (!GetFileVersionInfoW(native.c_str(), 0, size, buffer.data()))
        return QString();

    // Points into buffer after the query, so buffer must outlive its use; length and signature are
    // checked before the version fields are read.
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void **>(&info), &length) || !info
        || length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE)
        return QString();
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HIWORD(info->dwFileVersionMS))
        .arg(LOWORD(info->dwFileVersionMS))
        .arg(HIWORD(info->dwFileVersionLS))
        .arg(LOWORD(info->dwFileVersionLS));
}
