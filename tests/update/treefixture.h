#pragma once

#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Folder trees as maps: relative path -> content; a key ending in "/" is a folder.
namespace TreeFixture {

using Tree = QMap<QString, QByteArray>;

inline bool write(const QString &root, const Tree &tree)
{
    QDir().mkpath(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else if (!TestSupport::writeFile(path, it.value())) {
            return false;
        }
    }
    return true;
}

// Everything under `root`, hidden entries included.
inline Tree read(const QString &root)
{
    Tree tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = base.relativeFilePath(it.filePath());
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, TestSupport::readFile(it.filePath()));
    }
    return tree;
}

// The tree with an entry for every folder its paths pass through, as read() reports them.
inline Tree withFolders(const Tree &tree)
{
    Tree full = tree;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        for (int cut = it.key().indexOf(QLatin1Char('/')); cut > 0; cut = it.key().indexOf(QLatin1Char('/'), cut + 1))
            full.insert(it.key().left(cut + 1), QByteArray());
    }
    return full;
}

// A temporary folder on another volume than the system temporary folder, so that renames
// between them fail; null when this machine has none.
inline std::unique_ptr<QTemporaryDir> otherVolumeDir()
{
    const QString tmpDevice = QString::fromLatin1(QStorageInfo(QDir::tempPath()).device());
    for (const QString &candidate : {QStringLiteral("/dev/shm"), QStringLiteral("/run/shm"), QStringLiteral("/run")}) {
        const QStorageInfo volume(candidate);
        if (!volume.isValid() || QString::fromLatin1(volume.device()) == tmpDevice
            || volume.rootPath() == QStorageInfo(QDir::tempPath()).rootPath())
            continue;
        auto dir = std::make_unique<QTemporaryDir>(candidate + QStringLiteral("/vantrel-test-XXXXXX"));
        if (dir->isValid())
            return dir;
    }
    return nullptr;
}

} // namespace TreeFixture
