#pragma once

#include "script/token.h"

#include <QString>

// Stop tests of Parser::collectTokenText and the writing of error texts, shared by the parser's files.
namespace ast {

inline bool stopAtStatementEnd(const Token &token)
{
    return token.kind == Newline || token.kind == RBrace || token.kind == Semicolon;
}
inline bool stopAtGreater(const Token &token) { return token.kind == Greater; }
inline bool stopAtRParen(const Token &token) { return token.kind == RParen; }
inline bool stopAtRBracket(const Token &token) { return token.kind == RBracket; }
inline bool stopAtSemicolon(const Token &token) { return token.kind == Semicolon; }
inline bool stopAtColon(const Token &token) { return token.kind == Colon; }

inline void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// "message (at line:column)"
inline void writeError(QString *error, const QString &message, int line, int column)
{
    setError(error, QStringLiteral("%1 (at %2:%3)").arg(message, QString::number(line), QString::number(column)));
}

} // namespace ast
