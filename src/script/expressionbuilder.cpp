#include "script/expressionbuilder.h"

#include "script/parser.h"

namespace ast {

Expression makeExpression(const QString &text, int line, int column)
{
    Expression expression;
    expression.text = text.trimmed();
    expression.line = line;
    expression.column = column;
    QString ignored;
    expression.root = parseExpressionText(expression.text, &ignored);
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
