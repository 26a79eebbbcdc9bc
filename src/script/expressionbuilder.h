#pragma once

#include "script/syntaxtree.h"
#include "script/token.h"

#include <QString>
#include <QVector>

#include <memory>

namespace ast {

// Keeps an expression's trimmed text and script position, with its lenient tree. Never fails.
Expression makeExpression(const QString &text, int line, int column);

// The same for a text whose tokens are already known (exactly as tokenize would give them).
Expression makeExpression(const QString &text, const QVector<Token> &tokens, int line, int column);

// The tree of one expression text: null for empty text, a Raw node for text that does not parse.
std::shared_ptr<ExprNode> parseExpressionText(const QString &text, QString *error = nullptr);

} // namespace ast
