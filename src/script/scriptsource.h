#pragma once

#include <QString>

namespace ast {

// Reads a script file named on a command line, with the result, refusals and error texts of
// readRegularTextFile (readTextFile for an empty name). A file of plain UTF-8 is decoded as it is
// read, so its bytes and its text are never held whole at the same time; anything else (a
// byte-order mark, GBK, a character that decoding could read otherwise, a file that changes while it
// is read) is read again by the shared reader, which decides as it always has.
QString readScriptSource(const QString &path, QString *error = nullptr);

} // namespace ast
