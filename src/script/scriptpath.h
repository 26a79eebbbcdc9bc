#pragma once

#include <QString>

namespace ast {

// The file a script path names, as the runtime on Windows finds it: either slash separates folders,
// a relative path is taken from `folder`, and "." and ".." segments are resolved by name. The answer
// is absolute, clean and written with forward slashes. Every reader of a registered script, and of a
// script's imports, opens this path and no other form of it.
QString resolveScriptPath(const QString &folder, const QString &path);

} // namespace ast
