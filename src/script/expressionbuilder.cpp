#include "script/expressionbuilder.h"

#include "script/lexer.h"
#include "script/parser.h"

namespace ast {

namespace {

std::shared_ptr<ExprNode> rawNode(const QString &text)
{
    auto node = std::make_shared<ExprNode>();
    node->text = text;
    return node;
}

// Tokens of a non-empty trimmed text that lexed without error.
std::shared_ptr<ExprNode> parseTokens(const QString &trimmed, QVector<Token> tokens)
{
    Parser parser(std::move(tokens));
    auto root = parser.parseOr();
    if (!root || parser.expressionTooDeep())
        return rawNode(trimmed);
    return root;
}

} // namespace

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

Expression makeExpression(const QString &text, const QVector<Token> &tokens, int line, int column)
{
    Q_ASSERT(text == text.trimmed());
    Expression expression;
    expression.text = text;
    expression.line = line;
    expression.column = column;
    if (!text.isEmpty())
        expression.root = parseTokens(text, tokens);
    return expression;
}

std::shared_ptr<ExprNode> parseExpressionText(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    QString lexError;
    QVector<Token> tokens = Lexer(trimmed).tokenize(&lexError);
    if (!lexError.isEmpty()) {
        if (error)
            *error = lexError;
        return rawNode(trimmed);
    }
    return parseTokens(trimmed, std::move(tokens));
}

} // namespace ast
