#include "script/expressionbuilder.h"

#include "script/lexer.h"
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

    auto raw = [&trimmed] {
        auto node = std::make_shared<ExprNode>();
        node->text = trimmed;
        return node;
    };

    QString lexError;
    QVector<Token> tokens = Lexer(trimmed).tokenize(&lexError);
    if (!lexError.isEmpty()) {
        if (error)
            *error = lexError;
        return raw();
    }
    Parser parser(std::move(tokens));
    auto root = parser.parseOr();
    if (!root || parser.expressionTooDeep())
        return raw();
    return root;
}

} // namespace ast
