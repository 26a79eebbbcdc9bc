#include "update/trust/verifiedcopy.h"

#include "base/check.h"
#include "fs/atomicwrite.h"
#include "fs/regularfile.h"
#include "fs/treecopy.h"
#include "update/install/fileops.h"
#include "update/tasks/updatestephook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr qint64 ChunkBytes = 1024 * 1024;

VerifyResult failure(const QString &message)
{
    return VerifyResult{false, message};
}

} // namespace

QString verifiedCopyFolder(const QString &dataDir)
{
    return dataDir + QStringLiteral("/update/verified");
}

QString verifiedCopyPath(const QString &dataDir, const QString &fileName)
{
    // Without a data folder the copies would land at the root of the drive.
    VANTREL_CHECK(!dataDir.isEmpty(), return QString());
    const QString folder = verifiedCopyFolder(dataDir);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QLatin1Char('/') + fileName;
}

Result<QString> newSetupCopyFolder(const QString &dataDir)
{
    VANTREL_CHECK(!dataDir.isEmpty(), return Failure{QStringLiteral("no data folder for the installer copies")});
    const QString parent = QFileInfo(verifiedCopyPath(dataDir, QStringLiteral("setup"))).absolutePath();
    // A fresh name each time: a folder a running installer still uses is never written into.
    QTemporaryDir folder(parent + QStringLiteral("/setup_XXXXXX"));
    if (!folder.isValid())
        return Failure{QStringLiteral("unable to create directory: %1/setup_*: %2").arg(parent, folder.errorString())};
    folder.setAutoRemove(false);
    return QDir::cleanPath(folder.path());
}

QStringList removeSetupCopies(const QString &dataDir, const UpdateLogSink &log)
{
    QStringList removed;
    const QFileInfoList entries = QDir(verifiedCopyFolder(dataDir)).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                                                   | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // The project apply's package copies are the apply's own to clear.
        if (entry.fileName().startsWith(QLatin1String("project_")))
            continue;
        bool gone = false;
        if (entry.isDir() && !entry.isSymLink()) {
            // Moved first: Windows will not move a folder whose program is still running, and
            // what such an installer reads beside it stays in place.
            const bool movedBefore = entry.fileName().endsWith(QLatin1String(".removing"));
            const QString doomed = movedBefore ? path : path + QStringLiteral(".removing");
            gone = (movedBefore || QDir().rename(path, doomed)) && Fs::removeDirectoryIfExists(doomed);
        } else {
            gone = QFile::remove(path);
        }
        if (!gone)
            continue;
        const QString line = QStringLiteral("removed the installer copy of an earlier update: %1").arg(path);
        logLine(log, line);
        removed << line;
    }
    return removed;
}

VerifyResult copyVerified(const QString &source, const QString &destination, const QString &expectedHex,
                          const UpdateProgressSink &progress, const UpdateTaskProgress &step)
{
    const QString expected = expectedHex.trimmed();
    if (expected.isEmpty())
        return failure(QStringLiteral("expected SHA256 is empty"));
    // A pipe or a device would block the read or never end.
    QFile input;
    const Result<void> opened = Fs::openRegularFile(input, source, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                                    QStringLiteral("not a regular file: %1").arg(source));
    if (!opened)
        return failure(opened.error());
    if (!Fs::ensureParentDirectory(destination))
        return failure(QStringLiteral("unable to create directory: %1").arg(QFileInfo(destination).absolutePath()));
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failure(QStringLiteral("unable to write %1: %2").arg(destination, output.errorString()));

    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<char> buffer(ChunkBytes);
    // A package of some hundred MB from a stick takes seconds: the operator sees it move.
    const qint64 total = input.size();
    qint64 copied = 0;
    int reported = -1;
    const auto report = [&]() {
        const int percent = total > 0 ? int(qMin<qint64>(100, copied * 100 / total)) : -1;
        if (percent != reported || percent < 0) {
            reported = percent;
            reportProgress(progress, step.at(percent));
        }
    };
    if (progress)
        report();
    for (;;) {
        const qint64 count = input.read(buffer.data(), ChunkBytes);
        if (count < 0) {
            output.cancelWriting();
            return failure(input.errorString());
        }
        if (count == 0)
            break;
        digest.addData(QByteArray::fromRawData(buffer.data(), int(count)));
        const Result<void> written = Fs::writeAllBytes(output, buffer.data(), count);
        if (!written) {
            output.cancelWriting();
            return failure(QStringLiteral("unable to write %1: %2").arg(destination, written.error()));
        }
        copied += count;
        if (progress && total > 0)
            report();
    }

    const QString actual = QString::fromLatin1(digest.result().toHex());
    if (actual.compare(expected, Qt::CaseInsensitive) != 0) {
        output.cancelWriting();
        return failure(QStringLiteral("SHA256 mismatch for %1 (expected %2, got %3)").arg(source, expected, actual));
    }
    if (!output.commit())
        return failure(QStringLiteral("unable to write %1: %2").arg(destination, output.errorString()));
    updateStep("package-verified");
    return VerifyResult{true, QStringLiteral("SHA256 verified")};
}
