/*
 * Turns project paths from the operator or the settings into absolute paths on this machine.
 * normalizeProjectPath does the lookup and returns empty when it finds nothing; the other two call
 * it and then fall back to the path they had.
 */
#include "env/projectpath.h"

#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "fs/pathrules.h"
#include "fs/regularfile.h"

#include <QDir>
#include <QFileInfo>

QString normalizeProjectPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QString();

    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString root = QDir::cleanPath(AppPaths::projectsDir());
    if (PathRules::isInside(abs, root, Qt::CaseInsensitive) && QFileInfo::exists(abs))
        return abs;

    // A project copied from another installation keeps its place below that installation's USER tree.
    const QString slashed = PathRules::withForwardSlashes(abs);
    const QString marker = QStringLiteral("/USER/projects/");
    const int at = slashed.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const QString relative = slashed.mid(at + marker.size());
        const QString local = QDir::cleanPath(QDir(root).absoluteFilePath(relative));
        // D:/Old/USER/projects/line/a.yslib is looked for as line/a.yslib below the local projects
        // folder. The inside test matters because ".." parts or an absolute remainder could lead
        // out of it.
        if (!relative.isEmpty() && PathRules::isInside(local, root, Qt::CaseInsensitive) && QFileInfo::exists(local))
            return local;
    }

    // Tried last, so a local copy wins over an original that still exists elsewhere.
    if (QFileInfo::exists(abs))
        return abs;
    return QString();
}

QString chosenProjectPath(const QString &path)
{
    const QString normalized = normalizeProjectPath(path);
    return normalized.isEmpty() ? QFileInfo(path).absoluteFilePath() : normalized;
}

QString startProjectPath(const StartupSettings &settings)
{
    QString path = settings.defaultProjectPath;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        // Tested again: a lock may have kept open() from pruning the missing ones.
        path.clear();
        // The list was read newest first, so the first regular file is the newest usable project.
        for (const RecentProject &recent : settings.recentProjects) {
            if (Fs::entryKindAt(recent.path) == Fs::EntryKind::Regular) {
                path = recent.path;
                break;
            }
        }
    }
    if (path.isEmpty()) {
        const QString demo = AppPaths::projectsDir() + QStringLiteral("/demo/demo.yslib");
        if (QFileInfo::exists(demo))
            path = demo;
    }
    const QString normalized = normalizeProjectPath(path);
    return normalized.isEmpty() ? path : normalized;
}
