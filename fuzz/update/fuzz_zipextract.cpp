// Feeds arbitrary bytes to the zip extraction as a package file: entry names, flags, sizes and
// headers of every kind. Besides not crashing, nothing may appear outside the destination and
// nothing inside it may be a link.
#include "update/package/zipextract.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

bool holdsLink(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).isSymLink())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!scratch().isValid())
        return 0;
    const QString root = scratch().path();
    const QString zip = root + QStringLiteral("/package.zip");
    const QString box = root + QStringLiteral("/box");
    const QString destination = box + QStringLiteral("/staging");
    QDir(box).removeRecursively();
    QDir().mkpath(destination);

    QFile file(zip);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    file.close();

    // Failing is fine; what it leaves behind is what is checked.
    static_cast<void>(extractZip(zip, destination));

    // Nothing beside the staging folder or above it, and no link in it.
    if (entriesOf(box) != QStringList{QStringLiteral("staging")}
        || entriesOf(root) != QStringList{QStringLiteral("box"), QStringLiteral("package.zip")} || holdsLink(destination))
        std::abort();
    return 0;
}
