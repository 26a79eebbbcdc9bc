#include "script/parser.h"

#include "script/wordcache.h"

#include <algorithm>

namespace ast {

namespace {

// Operator texts are shared, so an operator node costs no string of its own.
const QString &operatorText(const Token &token)
{
    static const QString texts[] = {
        QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/"),
        QStringLiteral("%"), QStringLiteral("="), QStringLiteral("=="), QStringLiteral("!="),
        QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="),
        QStringLiteral("&&"), QStringLiteral("||"), QStringLiteral("!"), QStringLiteral("++"),
        QStringLiteral("--"),
    };
    Q_ASSERT(token.kind >= Plus && token.kind <= MinusMinus);
    return texts[token.kind - Plus];
}

std::shared_ptr<ExprNode> newNode(ExprKind kind, int line = 1, int column = 1)
{
    auto node = std::make_shared<ExprNode>();
    node->kind = int(kind);
    node->line = line;
    node->column = column;
    return node;
}

// Binding level of each two-operand operator, loosest 1 to tightest 6; 0 for every other token.
int infixLevel(int kind)
{
    switch (kind) {
    case OrOr: return 1;
    case AndAnd: return 2;
    case Equal: case NotEqual: return 3;
    case Less: case Greater: case LessEqual: case GreaterEqual: return 4;
    case Plus: case Minus: return 5;
    case Star: case Slash: case Percent: return 6;
    default: return 0;
    }
}

} // namespace

// Counts one level of expression recursion for as long as it lives.
class ExpressionRecursion
{
public:
    explicit ExpressionRecursion(int &depth) : m_depth(depth) { ++m_depth; }
    ~ExpressionRecursion() { --m_depth; }
    ExpressionRecursion(const ExpressionRecursion &) = delete;
    ExpressionRecursion &operator=(const ExpressionRecursion &) = delete;

private:
    int &m_depth;
};

bool Parser::noteExpressionDepth(int depth)
{
    m_lastTreeDepth = depth;
    if (depth > kMaxNestingDepth || m_expressionDepth > kMaxNestingDepth)
        m_expressionTooDeep = true;
    return !m_expressionTooDeep;
}

// Precedence climbing over the six two-operand levels: reads an operand, then every operator of
// level minLevel or tighter, each taking as its right operand what binds tighter than itself.
// Left-associative; either operand may be missing.
std::shared_ptr<ExprNode> Parser::parseInfix(int minLevel)
{
    auto left = parseUnary();
    int depth = m_lastTreeDepth;
    for (;;) {
        const int level = infixLevel(peek().kind);
        if (m_expressionTooDeep || level == 0 || level < minLevel)
            break;
        const Token &op = advance();
        auto node = newNode(ExprKind::Infix);
        node->op = operatorText(op);
        node->left = std::move(left);
        node->right = parseInfix(level + 1);
        depth = std::max(depth, m_lastTreeDepth) + 1;
        left = std::move(node);
        if (!noteExpressionDepth(depth))
            return nullptr;
    }
    m_lastTreeDepth = depth;
    return m_expressionTooDeep ? nullptr : left;
}

// or := and { '||' and }
std::shared_ptr<ExprNode> Parser::parseOr()
{
    ExpressionRecursion recursion(m_expressionDepth);
    if (!noteExpressionDepth(0))
        return nullptr;
    return parseInfix(1);
}

// and := equality { '&&' equality }
std::shared_ptr<ExprNode> Parser::parseAnd()
{
    return parseInfix(2);
}

// equality := comparison { ('==' | '!=') comparison }
std::shared_ptr<ExprNode> Parser::parseEquality()
{
    return parseInfix(3);
}

// comparison := additive { ('<' | '>' | '<=' | '>=') additive }
std::shared_ptr<ExprNode> Parser::parseComparison()
{
    return parseInfix(4);
}

// additive := multiplicative { ('+' | '-') multiplicative }
std::shared_ptr<ExprNode> Parser::parseAdditive()
{
    return parseInfix(5);
}

// multiplicative := unary { ('*' | '/' | '%') unary }
std::shared_ptr<ExprNode> Parser::parseMultiplicative()
{
    return parseInfix(6);
}

// unary := ('++' | '--') unary | ('!' | '-' | '+') unary | postfix
std::shared_ptr<ExprNode> Parser::parseUnary()
{
    const int kind = peek().kind;
    if (kind != PlusPlus && kind != MinusMinus && kind != Not && kind != Minus && kind != Plus)
        return parsePostfix();

    ExpressionRecursion recursion(m_expressionDepth);
    if (!noteExpressionDepth(0))
        return nullptr;
    const Token &op = advance();
    std::shared_ptr<ExprNode> node;
    if (kind == PlusPlus || kind == MinusMinus) {
        node = newNode(ExprKind::IncDec);
        node->isIncrement = kind == PlusPlus;
        node->isPrefix = true;
        node->target = parseUnary();
        // The node sits at the last token its target consumed.
        const Token &last = m_tokens.at(m_position - 1);
        node->line = last.line;
        node->column = last.column;
    } else {
        node = newNode(ExprKind::Unary);
        node->op = operatorText(op);
        node->operand = parseUnary();
    }
    if (!noteExpressionDepth(m_lastTreeDepth + 1))
        return nullptr;
    return node;
}

// postfix := primary { '[' or ']' | '.' name | '(' [ or { ',' or } ] ')' | '++' | '--' }
std::shared_ptr<ExprNode> Parser::parsePostfix()
{
    auto expression = parsePrimary();
    if (!expression)
        return nullptr;
    int depth = 1;
    for (;;) {
        std::shared_ptr<ExprNode> node;
        if (match(LBracket)) {
            node = newNode(ExprKind::Index, expression->line, expression->column);
            node->base = std::move(expression);
            node->index = parseOr();
            depth = std::max(depth, m_lastTreeDepth) + 1;
            match(RBracket);
        } else if (match(Dot)) {
            if (!check(Identifier))
                break;
            node = newNode(ExprKind::Member, expression->line, expression->column);
            node->member = WordCache::get(advance().text.view());
            if (expression->kind == int(ExprKind::Identifier)) {
                node->object = expression->name;
            } else if (expression->kind == int(ExprKind::Index) && expression->base
                       && expression->base->kind == int(ExprKind::Identifier)) {
                const QString indexText = expression->index ? expression->index->text : QString();
                node->object = expression->base->name + QLatin1Char('[') + indexText + QLatin1Char(']');
            } else {
                node->object = expression->text;
            }
            // The member keeps only the object's text; its subtree is dropped.
            depth = 1;
        } else if (match(LParen)) {
            node = newNode(ExprKind::Call, expression->line, expression->column);
            node->callee = expression->kind == int(ExprKind::Identifier) ? expression->name : expression->text;
            depth = 1;
            if (!check(RParen)) {
                do {
                    node->args.push_back(parseOr());
                    depth = std::max(depth, m_lastTreeDepth + 1);
                } while (!m_expressionTooDeep && match(Comma));
            }
            match(RParen);
        } else if (check(PlusPlus) || check(MinusMinus)) {
            node = newNode(ExprKind::IncDec, expression->line, expression->column);
            node->isIncrement = advance().kind == PlusPlus;
            node->isPrefix = false;
            node->target = std::move(expression);
            ++depth;
        } else {
            break;
        }
        expression = std::move(node);
        if (!noteExpressionDepth(depth))
            return nullptr;
    }
    m_lastTreeDepth = depth;
    return expression;
}

// primary := number | string | char | name | '(' or ')'
std::shared_ptr<ExprNode> Parser::parsePrimary()
{
    const Token &token = peek();
    switch (token.kind) {
    case IntLiteral:
    case FloatLiteral:
    case StringLiteral:
    case CharLiteral: {
        advance();
        auto node = newNode(ExprKind::Literal, token.line, token.column);
        node->value = WordCache::get(token.text.view());
        node->isString = token.kind == StringLiteral || token.kind == CharLiteral;
        m_lastTreeDepth = 1;
        return node;
    }
    case Identifier: {
        advance();
        auto node = newNode(ExprKind::Identifier, token.line, token.column);
        if (token.text == QLatin1String("Pi")) {
            node->kind = int(ExprKind::Literal);
            node->value = QStringLiteral("3.1415926");
        } else {
            node->name = WordCache::get(token.text.view());
        }
        m_lastTreeDepth = 1;
        return node;
    }
    case LParen: {
        advance();
        auto inner = parseOr();
        match(RParen);
        return inner;
    }
    default:
        m_lastTreeDepth = 0;
        return nullptr;
    }
}

} // namespace ast
