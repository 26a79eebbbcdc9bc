/*
 * Parses a single expression text into a tree whose nodes live in an arena, and hands the tree out
 * through a pointer that keeps the arena alive.
 */
#include "script/expressionbuilder.h"

#include "script/parser.h"

namespace ast {

Expression makeExpression(const QString &text, int line, int column)
{
    Expression expression;
    expression.line = line;
    expression.column = column;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return expression;
    // The expression's text lives in the arena of its tree, which the expression shares.
    auto nodes = std::make_shared<NodeArena>();
    const QString &held = *nodes->make<QString>(trimmed);
    expression.text = NodeText::of(held);
    QString ignored;
    // The shared pointer points at the root but owns the arena, so tree and text last as long as
    // any copy of it. The parse error is dropped on purpose.
    expression.root = std::shared_ptr<ExprNode>(nodes, Parser::parseTextInto(nodes, held, &ignored).get());
    return expression;
}

std::shared_ptr<ExprNode> parseExpressionText(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    auto nodes = std::make_shared<NodeArena>();
    const NodePtr<ExprNode> root = Parser::parseTextInto(nodes, trimmed, error);
    return std::shared_ptr<ExprNode>(nodes, root.get());
}

} // namespace ast
