/*
 * Reduces script paths to one comparable spelling.
 */
#include "script/scriptpath.h"

#include "fs/pathrules.h"

#include <QDir>

namespace ast {

QString resolveScriptPath(const QString &folder, const QString &path)
{
    // An already absolute path ignores `folder`; cleanPath then collapses "..".
    return QDir::cleanPath(QDir(folder).absoluteFilePath(PathRules::withForwardSlashes(path)));
}

} // namespace ast
