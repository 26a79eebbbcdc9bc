#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

// Small helpers shared by the test executables.
namespace TestSupport {

// Writes bytes to a file, creating its folder; returns false when it could not.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// Files written in text mode end their lines the platform's way.
#ifdef Q_OS_WIN
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

inline QByteArray withPlatformLineEnds(QByteArray text)
{
    return text.replace("\n", kLineEnd);
}

inline bool hasFifos()
{
#ifdef Q_OS_UNIX
    return true;
#else
    return false;
#endif
}

// A FIFO at `path`; false where the platform has none (Windows) or it could not be made.
inline bool makeFifo(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    Q_UNUSED(path)
    return false;
#endif
}

// Whether taking a file's permissions away keeps this process out: not for root, and not on
// Windows, where Qt can only set the read-only attribute.
inline bool permissionsHold()
{
#ifdef Q_OS_UNIX
    return ::geteuid() != 0;
#else
    return false;
#endif
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The name the launcher starts PowerShell by, when WINDIR names no installed one.
#ifdef Q_OS_WIN
const char kPowerShellName[] = "powershell.exe";
#else
const char kPowerShellName[] = "powershell";
#endif

// An installer stand-in: on Linux the shell script given, on Windows the tests' stand-in program
// told what to do by `windowsCommand` ("record NAME", "list", "announce"; see faketarget_win.cpp).
inline QByteArray installerStandIn(const QByteArray &script, const QByteArray &windowsCommand)
{
#if defined(Q_OS_WIN) && defined(VANTREL_FAKE_TARGET)
    Q_UNUSED(script)
    return readFile(QString::fromUtf8(VANTREL_FAKE_TARGET)) + "\nVANTREL-STANDIN " + windowsCommand + "\n";
#else
    Q_UNUSED(windowsCommand)
    return script;
#endif
}

} // namespace TestSupport
