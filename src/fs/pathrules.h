#pragma once

#include <QString>

// The path rules every area shares. Projects, scripts and packages are written on Windows and
// read on any platform, so these rules do not depend on the platform they run on.
namespace PathRules {

// Absolute on any platform such a path is written on: /x, \x, \\server\x, C:/x, C:\x.
bool isAbsolutePath(const QString &path);

// The one separator form: every backslash becomes a forward slash.
QString withForwardSlashes(QString path);

// `path` lies below `folder` (not the folder itself). Both are taken as they are: callers pass
// clean paths in one separator form.
bool isInside(const QString &path, const QString &folder, Qt::CaseSensitivity cs);

// `path` is `folder` or lies below it.
bool isSameOrInside(const QString &path, const QString &folder, Qt::CaseSensitivity cs);

// `inner` is `outer` or lies below it as the file system resolves both: links resolved, also in
// paths that do not exist yet, and letter case ignored where the platform ignores it.
bool resolvesWithin(const QString &inner, const QString &outer);

} // namespace PathRules
