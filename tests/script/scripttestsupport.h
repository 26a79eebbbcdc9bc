#pragma once

#include "script/keywordcatalog.h"
#include "script/syntaxtree.h"
#include "script/token.h"

#include "testsupport.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

// Compact text forms of tokens and trees, so test tables can state whole results in one cell.
namespace ScriptTestSupport {

// Loads a library file with the given text into the process-wide catalog.
bool loadLibraryText(const QByteArray &text, QString *error = nullptr);
// Every keyword of the language, import included.
void loadAllKeywords();
// A catalog in which no word is a keyword.
void loadNoKeywords();

// "2:x 42:= 3:1 0:" — kind and text of every token.
QString describeTokens(const QVector<ast::Token> &tokens);
// "(+ a (* b c))"; null children are "_", Raw nodes raw[text].
QString describeNode(const ast::ExprNode *node);
// One statement, e.g. "Assign(a [ i ] = 3)" or "If(a){Assign(x = 1)}else{Break}".
QString describeStatement(const ast::Stmt *statement);
QString describeBlock(const ast::Block *block);
// "fn f(int a){...} | Assign(x = 1); Break"
QString describeProgram(const ast::Program &program);

// Every expression of the program compared with its text parsed on its own; the first difference
// found, or an empty text when the trees agree.
QString expressionMismatch(const ast::Program &program);

// Wraps text in nested statements or brackets, depth levels deep.
QString nestedIfs(int depth);
QString nestedParentheses(int depth);

} // namespace ScriptTestSupport
