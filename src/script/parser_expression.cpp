#include "script/parser.h"

#include "script/lexer.h"
#include "script/parsersupport.h"

#include <algorithm>

namespace ast {

namespace {

// The operator of a token, Plus to MinusMinus in the order of the node's table.
OperatorText operatorOf(const Token &token)
{
    Q_ASSERT(token.kind >= Plus && token.kind <= MinusMinus);
    return OperatorText{static_cast<unsigned char>(token.kind - Plus + 1)};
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

// The text field of a node, which only Raw nodes fill.
QStringView rawText(const ExprNode *node)
{
    return node && node->kind == int(ExprKind::Raw) ? node->text().view() : QStringView();
}

} // namespace

NodeText Parser::textOf(const Token &token)
{
    if (m_textsOutliveTree)
        return NodeText::of(token.text.view());
    return heldText(token.text.view());
}

// A copy of the characters in the arena, for texts that the tree cannot view where they are.
NodeText Parser::heldText(QStringView chars)
{
    if (chars.isEmpty())
        return NodeText::of(QStringView());
    auto *copy = static_cast<QChar *>(m_nodes->allocate(sizeof(QChar) * size_t(chars.size()), alignof(QChar)));
    std::copy_n(chars.data(), chars.size(), copy);
    return NodeText::of(QStringView(copy, chars.size()));
}

NodePtr<ExprNode> Parser::newNode(int kind, int line, int column)
{
    // Each kind takes the smallest record that holds its fields.
    ExprNode *node;
    if (kind == int(ExprKind::Call) || kind == int(ExprKind::Member))
        node = make<ExprNodeWide>();
    else if (kind == int(ExprKind::Infix) || kind == int(ExprKind::Index))
        node = make<ExprNodePair>();
    else
        node = make<ExprNode>();
    node->kind = kind;
    node->line = line;
    node->column = column;
    return node;
}

// Position of token index inside the text of the expression being read: the text its tokens make
// when joined by single spaces, read from line 1, column 1.
void Parser::relativePosition(int index, int &line, int &column) const
{
    if (index < m_range.first || index >= m_range.end) {
        // Outside a range the tokens' own positions are the expression's.
        line = tokenAt(index).line;
        column = tokenAt(index).column;
        return;
    }
    line = m_relativeLines[size_t(index - m_range.first)];
    column = m_relativeColumns[size_t(index - m_range.first)];
}

// The tree of the expression whose tokens are range, read from the statement's own tokens; a Raw
// node holding text when they do not make one.
NodePtr<ExprNode> Parser::parseRange(TokenRange range, NodeText text, bool ownPositions)
{
    m_relativeLines.resize(size_t(range.end - range.first));
    m_relativeColumns.resize(size_t(range.end - range.first));
    int line = 1;
    int column = 1;
    for (int i = range.first; i < range.end && !ownPositions; ++i) {
        if (i != range.first)
            ++column;
        m_relativeLines[size_t(i - range.first)] = line;
        m_relativeColumns[size_t(i - range.first)] = column;
        const TokenText &chars = tokenAt(i).text;
        for (int c = 0; c < chars.size(); ++c) {
            if (chars.at(c) == QLatin1Char('\n')) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }

    const int position = m_position;
    const int limit = m_limit;
    m_position = range.first;
    m_limit = range.end;
    // Tokens read from the expression's own text already carry its positions.
    m_range = ownPositions ? TokenRange{} : range;
    m_expressionDepth = 0;
    m_lastTreeDepth = 0;
    m_expressionTooDeep = false;
    NodePtr<ExprNode> root = parseOr();
    const bool tooDeep = m_expressionTooDeep;
    m_expressionTooDeep = false;
    m_position = position;
    m_limit = limit;
    if (!root || tooDeep) {
        root = newNode(int(ExprKind::Raw));
        root->setText(text);
    }
    return root;
}

NodePtr<ExprNode> Parser::parseTextInto(const std::shared_ptr<NodeArena> &nodes, const QString &trimmed,
                                        QString *error)
{
    if (trimmed.isEmpty())
        return nullptr;
    // The arena holds the text, so that the tree may view its characters.
    const QString &held = *nodes->make<QString>(trimmed);
    QString lexError;
    QVector<Token> tokens = Lexer(held).tokenize(&lexError);
    Parser parser(std::move(tokens), nodes);
    parser.m_textsOutliveTree = true;
    if (!lexError.isEmpty()) {
        if (error)
            *error = lexError;
        NodePtr<ExprNode> raw = parser.newNode(int(ExprKind::Raw));
        raw->setText(NodeText::of(held));
        return raw;
    }
    parser.readUpTo(parser.m_given.size() - 1);
    return parser.parseRange({0, parser.m_available - 1}, NodeText::of(held), true);
}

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
NodePtr<ExprNode> Parser::parseInfix(int minLevel)
{
    auto left = parseUnary();
    int depth = m_lastTreeDepth;
    for (;;) {
        const int level = infixLevel(peek().kind);
        if (m_expressionTooDeep || level == 0 || level < minLevel)
            break;
        const Token &op = advance();
        auto node = newNode(int(ExprKind::Infix));
        node->op = operatorOf(op);
        node->left = std::move(left);
        static_cast<ExprNodePair *>(node.get())->right = parseInfix(level + 1);
        depth = std::max(depth, m_lastTreeDepth) + 1;
        left = std::move(node);
        if (!noteExpressionDepth(depth))
            return nullptr;
    }
    m_lastTreeDepth = depth;
    return m_expressionTooDeep ? nullptr : left;
}

// or := and { '||' and }
NodePtr<ExprNode> Parser::parseOr()
{
    ExpressionRecursion recursion(m_expressionDepth);
    if (!noteExpressionDepth(0))
        return nullptr;
    return parseInfix(1);
}

// and := equality { '&&' equality }
NodePtr<ExprNode> Parser::parseAnd()
{
    return parseInfix(2);
}

// equality := comparison { ('==' | '!=') comparison }
NodePtr<ExprNode> Parser::parseEquality()
{
    return parseInfix(3);
}

// comparison := additive { ('<' | '>' | '<=' | '>=') additive }
NodePtr<ExprNode> Parser::parseComparison()
{
    return parseInfix(4);
}

// additive := multiplicative { ('+' | '-') multiplicative }
NodePtr<ExprNode> Parser::parseAdditive()
{
    return parseInfix(5);
}

// multiplicative := unary { ('*' | '/' | '%') unary }
NodePtr<ExprNode> Parser::parseMultiplicative()
{
    return parseInfix(6);
}

// unary := ('++' | '--') unary | ('!' | '-' | '+') unary | postfix
NodePtr<ExprNode> Parser::parseUnary()
{
    const int kind = peek().kind;
    if (kind != PlusPlus && kind != MinusMinus && kind != Not && kind != Minus && kind != Plus)
        return parsePostfix();

    ExpressionRecursion recursion(m_expressionDepth);
    if (!noteExpressionDepth(0))
        return nullptr;
    const Token &op = advance();
    NodePtr<ExprNode> node;
    if (kind == PlusPlus || kind == MinusMinus) {
        node = newNode(int(ExprKind::IncDec));
        node->isIncrement = kind == PlusPlus;
        node->isPrefix = true;
        node->target = parseUnary();
        // The node sits at the last token its target consumed.
        relativePosition(m_position - 1, node->line, node->column);
    } else {
        node = newNode(int(ExprKind::Unary));
        node->op = operatorOf(op);
        node->operand = parseUnary();
    }
    if (!noteExpressionDepth(m_lastTreeDepth + 1))
        return nullptr;
    return node;
}

// postfix := primary { '[' or ']' | '.' name | '(' [ or { ',' or } ] ')' | '++' | '--' }
NodePtr<ExprNode> Parser::parsePostfix()
{
    auto expression = parsePrimary();
    if (!expression)
        return nullptr;
    int depth = 1;
    for (;;) {
        NodePtr<ExprNode> node;
        if (match(LBracket)) {
            node = newNode(int(ExprKind::Index), expression->line, expression->column);
            node->base = std::move(expression);
            static_cast<ExprNodePair *>(node.get())->index = parseOr();
            depth = std::max(depth, m_lastTreeDepth) + 1;
            match(RBracket);
        } else if (match(Dot)) {
            if (!check(Identifier))
                break;
            node = newNode(int(ExprKind::Member), expression->line, expression->column);
            static_cast<ExprNodeWide *>(node.get())->member = textOf(advance());
            if (expression->kind == int(ExprKind::Identifier)) {
                node->setText(expression->name());
            } else if (expression->kind == int(ExprKind::Index) && expression->base
                       && expression->base->kind == int(ExprKind::Identifier)) {
                const QStringView indexText = rawText(expression->index().get());
                node->setText(heldText(expression->base->name().toString() + QLatin1Char('[') + indexText.toString()
                                       + QLatin1Char(']')));
            } else {
                node->setText(NodeText::of(rawText(expression.get())));
            }
            // The member keeps only the object's text; its subtree is dropped.
            depth = 1;
        } else if (match(LParen)) {
            node = newNode(int(ExprKind::Call), expression->line, expression->column);
            auto &args = static_cast<ExprNodeWide *>(node.get())->args;
            node->setText(expression->kind == int(ExprKind::Identifier) ? expression->name()
                                                                         : NodeText::of(rawText(expression.get())));
            depth = 1;
            if (!check(RParen)) {
                ListGatherer<NodePtr<ExprNode>> gathered(m_gatheredArgs);
                do {
                    gathered.push_back(parseOr());
                    depth = std::max(depth, m_lastTreeDepth + 1);
                } while (!m_expressionTooDeep && match(Comma));
                args = gathered.finish(*m_nodes);
            }
            match(RParen);
        } else if (check(PlusPlus) || check(MinusMinus)) {
            node = newNode(int(ExprKind::IncDec), expression->line, expression->column);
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
NodePtr<ExprNode> Parser::parsePrimary()
{
    const Token &token = peek();
    int line = 1;
    int column = 1;
    if (token.kind != End)
        relativePosition(m_position, line, column);
    switch (token.kind) {
    case IntLiteral:
    case FloatLiteral:
    case StringLiteral:
    case CharLiteral: {
        advance();
        auto node = newNode(int(ExprKind::Literal), line, column);
        node->setText(textOf(token));
        node->isString = token.kind == StringLiteral || token.kind == CharLiteral;
        m_lastTreeDepth = 1;
        return node;
    }
    case Identifier: {
        advance();
        auto node = newNode(int(ExprKind::Identifier), line, column);
        if (token.text == QLatin1String("Pi")) {
            node->kind = int(ExprKind::Literal);
            static const QString pi = QStringLiteral("3.1415926");
            node->setText(NodeText::of(pi));
        } else {
            node->setText(textOf(token));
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
