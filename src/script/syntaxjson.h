#pragma once

#include "script/diagnostic.h"
#include "script/syntaxtree.h"
#include "script/token.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVector>

// JSON views of tokens, trees and findings, for the developer tool and for tests.
namespace ast {

QJsonArray tokensToJson(const QVector<Token> &tokens);
QJsonObject programToJson(const Program &program);
QJsonValue statementToJson(const Stmt *statement);
QJsonValue blockToJson(const Block *block);
QJsonObject expressionToJson(const Expression &expression);
QJsonValue exprNodeToJson(const ExprNode *node);
QJsonObject diagnosticToJson(const Diagnostic &diagnostic);
QJsonObject analysisResultToJson(const ScriptAnalysisResult &result);

} // namespace ast
