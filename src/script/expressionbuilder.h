#pragma once

#include "script/syntaxtree.h"

#include <QString>

#include <memory>

namespace ast {

// Keeps an expression's trimmed text and script position, with its lenient tree. Never fails.
// The expression owns its tree.
Expression makeExpression(const QString &text, int line, int column);

// The tree of one expression text: null for empty text, a Raw node for text that does not parse.
std::shared_ptr<ExprNode> parseExpressionText(const QString &text, QString *error = nullptr);

} // namespace ast
