/*
 * Turns a token stream into the statement tree of a script by recursive descent. The first token
 * of a statement selects its method; expressions are not read token by token there but collected
 * as a range up to a stop token and then parsed as a whole. Nodes live in an arena that the
 * finished program shares, and a null result means the parse failed and ends every level above it.
 * With m_visit set, each top-level statement is handed over and dropped instead of being listed,
 * so memory does not grow with the script.
 */
#include "script/parser.h"

#include "script/lexer.h"
#include "script/parsersupport.h"
#include "script/wordcache.h"

#include <algorithm>

namespace ast {

namespace {

bool isTypeKeyword(int kind)
{
    return kind == KwInt || kind == KwBool || kind == KwFloat || kind == KwString || kind == KwChar;
}

// Callers ask isTypeKeyword() first, so the default case stands for KwInt.
QString typeName(int kind)
{
    switch (kind) {
    case KwBool: return QStringLiteral("bool");
    case KwFloat: return QStringLiteral("float");
    case KwString: return QStringLiteral("string");
    case KwChar: return QStringLiteral("char");
    default: return QStringLiteral("int");
    }
}

// Strips double quotes only, and only when both ends have one; escapes inside stay as written. A
// lone quote character is its own start and end, hence the size test, which turns it into empty
// text.
QString unquoted(const TokenText &text)
{
    const QStringView view = text.view();
    if (view.startsWith(QLatin1Char('"')) && view.endsWith(QLatin1Char('"')))
        return view.size() >= 2 ? view.mid(1, view.size() - 2).toString() : QString();
    return view.toString();
}

// A pointer to a node of a program's tree that the program, not the pointer, keeps alive.
std::shared_ptr<ExprNode> unowned(NodePtr<ExprNode> node)
{
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing. It dangles once the arena is gone, so an expression must not outlive its
    // program.
    return std::shared_ptr<ExprNode>(std::shared_ptr<ExprNode>(), node.get());
}

} // namespace

Parser::Parser(QVector<Token> tokens)
    : Parser(std::move(tokens), std::make_shared<NodeArena>())
{
}

// Sharing the arena lets a short-lived parser, such as the one in classifyText(), make nodes that
// stay valid after it is destroyed.
Parser::Parser(QVector<Token> tokens, std::shared_ptr<NodeArena> nodes)
    : m_nodes(std::move(nodes)), m_given(std::move(tokens))
{
}

Parser::~Parser() = default;

// Looking ahead has an answer for any later position. The limit is tested before more tokens are
// read, so a parse confined to a range never pulls in or sees what follows it; when reading on
// fails, the last token stands in.
const Token &Parser::peekAt(int offset) const
{
    const int index = m_position + offset;
    if (index >= m_limit)
        return limitToken();
    if (index >= m_available && !readUpTo(index))
        return lastToken();
    return tokenAt(index);
}

Token Parser::advance()
{
    const Token current = peek();
    // The cursor stays on End, so further calls keep returning it.
    if (current.kind != End)
        ++m_position;
    return current;
}

bool Parser::match(int kind)
{
    if (!check(kind))
        return false;
    ++m_position;
    return true;
}

// On failure the cursor stays on the unexpected token, whose position goes into the message.
bool Parser::expect(int kind, const char *message, QString *error)
{
    if (match(kind))
        return true;
    writeError(error, QLatin1String(message), peek().line, peek().column);
    return false;
}

void Parser::skipNewlines()
{
    while (peek().kind == Newline)
        ++m_position;
}

// Token texts joined by single spaces, in one allocation.
QString Parser::joinTokens(TokenRange range) const
{
    if (range.isEmpty())
        return QString();
    // A single token, such as the target of x = 1, needs no joining.
    if (range.end - range.first == 1)
        return WordCache::get(tokenAt(range.first).text.view());
    // The characters start uninitialized, so joinedLength() and writeJoined() must agree exactly;
    // change one only together with the other.
    QString text(joinedLength(range), Qt::Uninitialized);
    writeJoined(range, text.data());
    return text;
}

int Parser::joinedLength(TokenRange range) const
{
    // Starting at -1 leaves out the space before the first token: a, + and bc give -1 + 2 + 2 + 3
    // = 6, the length of "a + bc". An empty range would give -1, so callers return before asking.
    int length = -1;
    for (int i = range.first; i != range.end; ++i)
        length += tokenAt(i).text.size() + 1;
    return length;
}

void Parser::writeJoined(TokenRange range, QChar *out) const
{
    for (int i = range.first; i != range.end; ++i) {
        const TokenText &chars = tokenAt(i).text;
        if (i != range.first)
            *out++ = QLatin1Char(' ');
        std::copy_n(chars.view().data(), chars.size(), out);
        out += chars.size();
    }
}

// Moves the cursor to the first token that satisfies stop outside all brackets and quotes, and
// leaves that token for the caller. Without such a token it runs to the end of input, where the
// caller's expect() reports a missing bracket. Line ends inside open brackets do not stop it, so
// an argument list may span lines.
Parser::TokenRange Parser::collectRange(TokenPredicate stop)
{
    const int first = m_position;
    int parens = 0;
    int brackets = 0;
    int braces = 0;
    QChar quote;
    auto countBracket = [&](QChar c) {
        switch (c.unicode()) {
        case '(': ++parens; break;
        case ')': --parens; break;
        case '[': ++brackets; break;
        case ']': --brackets; break;
        case '{': ++braces; break;
        case '}': --braces; break;
        default: break;
        }
    };
    while (!isAtEnd()) {
        const Token &token = peek();
        // Stop is asked before the token is counted. In if (f(x)) the outer bracket is already
        // consumed; the inner pair takes parens to 1 and back to 0, and the next closing bracket
        // then meets stop at depth 0.
        if (parens == 0 && brackets == 0 && braces == 0 && quote.isNull() && stop(token))
            break;
        if (token.kind == StringLiteral || token.kind == CharLiteral) {
            // A quote left open by an earlier literal (one ending in a backslash and its quote) is
            // closed by this literal's first quote, and what follows it counts again.
            const QStringView chars = token.text.view();
            for (int i = 0; i < chars.size(); ++i) {
                const QChar c = chars.at(i);
                if (!quote.isNull()) {
                    // A quote after a backslash is escaped and does not close. The test of i lets
                    // the first character of a literal, which has nothing before it here, close a
                    // quote carried over from an earlier one.
                    if (c == quote && !(i > 0 && chars.at(i - 1) == QLatin1Char('\\')))
                        quote = QChar();
                } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    quote = c;
                } else {
                    countBracket(c);
                }
            }
        } else if (quote.isNull()) {
            // Only literals can hold quote characters; every other token is bracket or not as a whole.
            switch (token.kind) {
            case LParen: case RParen: case LBracket: case RBracket: case LBrace: case RBrace:
                countBracket(token.text.at(0));
                break;
            default:
                break;
            }
        }
        ++m_position;
    }
    return {first, m_position};
}

QString Parser::collectTokenText(TokenPredicate stop)
{
    return joinTokens(collectRange(stop)).trimmed();
}

// What a lexer reads from the joined text is known without lexing it: the same tokens, each one
// space after the previous. Only when trimming would cut into the text must it be lexed again.
bool Parser::readsTheSameAlone(TokenRange range) const
{
    // Nothing joined is nothing trimmed, so an empty range passes; callers deal with emptiness
    // themselves.
    if (range.isEmpty())
        return true;
    const TokenText &first = tokenAt(range.first).text;
    const TokenText &last = tokenAt(range.end - 1).text;
    // An empty token at either end counts as well, because the joined text would then begin or end
    // with the joining space, which trimming removes.
    return !(first.isEmpty() || first.at(0).isSpace() || last.isEmpty() || last.at(last.size() - 1).isSpace());
}

// The slow way to an expression: the text is lexed and parsed afresh. Blank text gives an
// expression with a position but no text and a null root.
Expression Parser::expressionFromText(const QString &text, int line, int column)
{
    Expression expression;
    const QString trimmed = text.trimmed();
    expression.line = line;
    expression.column = column;
    if (trimmed.isEmpty())
        return expression;
    // The arena holds the text, which both the expression and its tree view.
    const QString &held = heldString(trimmed);
    expression.text = NodeText::of(held);
    // There is no error to pass on from here, so the parse message is dropped and the caller gets
    // whatever tree was made.
    QString ignored;
    expression.root = unowned(parseTextInto(m_nodes, held, &ignored));
    return expression;
}

// The tokens of range joined by single spaces: where the script already has them so, a view into
// it; otherwise a copy in the arena.
NodeText Parser::rangeText(TokenRange range)
{
    if (range.isEmpty())
        return NodeText::of(QStringView());
    const TokenText &first = tokenAt(range.first).text;
    // A view into the token texts may be stored in the tree only if those texts live at least as
    // long; otherwise the characters are copied even when they already stand as needed.
    if (m_textsOutliveTree) {
        const QChar *end = first.view().data() + first.size();
        bool inPlace = true;
        for (int i = range.first + 1; i != range.end && inPlace; ++i) {
            const TokenText &chars = tokenAt(i).text;
            // The addresses are compared first, so the character at end is read only when another
            // token starts right behind it. The text a + b passes and is viewed in place; a+b
            // fails at the second token and is copied with spaces.
            inPlace = chars.view().data() == end + 1 && *end == QLatin1Char(' ');
            end = chars.view().data() + chars.size();
        }
        if (inPlace)
            return NodeText::of(QStringView(first.view().data(), end));
    }
    // The copy belongs to the arena and goes with it. It has no terminating null, so its length
    // must travel with it.
    const int length = joinedLength(range);
    auto *copy = static_cast<QChar *>(m_nodes->allocate(sizeof(QChar) * size_t(length), alignof(QChar)));
    writeJoined(range, copy);
    return NodeText::of(QStringView(copy, length));
}

// The fast way: the tokens at hand are parsed directly, without joining and lexing them again.
// Only a range whose joined text would be changed by trimming takes the detour through
// expressionFromText().
Expression Parser::expressionFrom(TokenRange range, int line, int column)
{
    if (!readsTheSameAlone(range))
        return expressionFromText(joinTokens(range), line, column);
    Expression expression;
    expression.text = rangeText(range);
    expression.line = line;
    expression.column = column;
    if (!expression.text.isEmpty())
        expression.root = unowned(parseRange(range, expression.text));
    return expression;
}

// Notes the current position, then makes the expression of the collected text.
Expression Parser::collectExpression(TokenPredicate stop)
{
    const int line = peek().line;
    const int column = peek().column;
    return expressionFrom(collectRange(stop), line, column);
}

// A node at the position of the keyword under the cursor, which it moves past.
template <typename Node>
NodePtr<Node> Parser::nodeAtKeyword()
{
    Node *node = make<Node>();
    const Token &keyword = peek();
    node->line = keyword.line;
    node->column = keyword.column;
    advance();
    return node;
}

// The template's body stands in this source file, so a node type that another source file passes
// to it needs a line here. BreakStmt, ContinueStmt and ReturnStmt are used below and need none.
template NodePtr<IfStmt> Parser::nodeAtKeyword<IfStmt>();
template NodePtr<WhileStmt> Parser::nodeAtKeyword<WhileStmt>();
template NodePtr<ForStmt> Parser::nodeAtKeyword<ForStmt>();
template NodePtr<SwitchStmt> Parser::nodeAtKeyword<SwitchStmt>();

// '(' expression ')', each bracket failing with its own message.
bool Parser::parseParenthesized(const char *openMessage, const char *closeMessage, Expression &expression,
                                QString *error)
{
    if (!expect(LParen, openMessage, error))
        return false;
    // Assigned before the closing bracket is checked, so the expression may be filled even when
    // the result is false.
    expression = collectExpression(stopAtRParen);
    return expect(RParen, closeMessage, error);
}

// program := { function-decl | statement }
std::shared_ptr<Program> Parser::parseProgram(QString *error)
{
    // The program shares ownership of the arena, which keeps the nodes alive after the parser is
    // gone.
    auto program = std::make_shared<Program>();
    program->nodes = m_nodes;
    // Taken once, before the first statement, so with a visitor each drop goes back to the same
    // point.
    const CheckMark mark = checkMark();
    skipNewlines();
    while (!isAtEnd()) {
        NodePtr<Stmt> statement;
        if (check(KwFunction)) {
            auto function = parseFunctionDecl(error);
            if (!function)
                return nullptr;
            if (!m_visit)
                program->functions.push_back(function);
            statement = function;
        } else {
            statement = parseStatement(error);
            if (!statement)
                return nullptr;
            // Functions and other statements go to separate lists, so their order relative to each
            // other shows only in their positions.
            if (!m_visit)
                program->statements.push_back(statement);
        }
        if (m_visit) {
            (*m_visit)(*statement);
            // The statement is gone after this; a visitor has to copy whatever it wants to keep.
            dropSince(mark);
        }
        m_programLists = qint64(program->functions.capacity() + program->statements.capacity());
        // Done only between top-level statements, when no collected range is in use any more; a
        // range from before this point must not be read again.
        releaseTokensBefore(m_position);
        skipNewlines();
    }
    return program;
}

// Counts one level of statement nesting for as long as it lives.
class Parser::NestingGuard
{
public:
    explicit NestingGuard(int &depth) : m_depth(depth) { ++m_depth; }
    // Running in the destructor, the decrement happens on every way out, including the early
    // returns on errors.
    ~NestingGuard() { --m_depth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
    // The limit itself is still allowed: with a limit of 3, the third level passes and the fourth
    // is refused.
    bool tooDeep() const { return m_depth > kMaxNestingDepth; }

private:
    int &m_depth;
};

// statement := include | import | if | for | while | switch | break | continue | return
//            | [static | global] var-decl | simple-statement
NodePtr<Stmt> Parser::parseStatement(QString *error)
{
    skipNewlines();
    const Token &token = peek();
    switch (token.kind) {
    case End:
    case RBrace:
        return nullptr;
    case Hash:
        return parseInclude(error);
    case KwImport:
        return parseImport(error);
    case KwIf:
    case KwFor:
    case KwWhile:
    case KwSwitch: {
        // The guard lives until the selected method has returned, so statements inside the body
        // count as one level deeper. Refusing at the limit bounds the recursion, and with it the
        // stack that a deeply nested script can use.
        NestingGuard guard(m_statementDepth);
        if (guard.tooDeep()) {
            writeError(error, QStringLiteral("statements nested too deeply"), token.line, token.column);
            return nullptr;
        }
        if (token.kind == KwIf)
            return parseIf(error);
        if (token.kind == KwFor)
            return parseFor(error);
        if (token.kind == KwWhile)
            return parseWhile(error);
        return parseSwitch(error);
    }
    case KwBreak:
    case KwContinue: {
        NodePtr<Stmt> statement;
        if (token.kind == KwBreak)
            statement = nodeAtKeyword<BreakStmt>();
        else
            statement = nodeAtKeyword<ContinueStmt>();
        match(Semicolon);
        return statement;
    }
    case KwReturn:
        return parseReturn(error);
    case KwElse:
        writeError(error, QStringLiteral("dangling else"), token.line, token.column);
        return nullptr;
    case KwStatic:
    case KwGlobal: {
        const bool isStatic = token.kind == KwStatic;
        advance();
        // A type must follow at once, so static and global cannot be combined.
        if (!isTypeKeyword(peek().kind)) {
            writeError(error,
                       isStatic ? QStringLiteral("expected type after static")
                                : QStringLiteral("expected type after global"),
                       peek().line, peek().column);
            return nullptr;
        }
        // A copy, because the declaration needs the type's text and position after the cursor has
        // moved on. The node is placed at the type, not the modifier: in static int x that is
        // column 8, not 1.
        const Token typeToken = advance();
        return parseVarDecl(error, isStatic, !isStatic, typeToken);
    }
    default:
        if (isTypeKeyword(token.kind)) {
            const Token typeToken = advance();
            return parseVarDecl(error, false, false, typeToken);
        }
        // Whatever has no case of its own, names and literals included, is read as a simple
        // statement.
        return parseSimpleStatement(error);
    }
}

// include := '#' 'include' ( '<' text '>' | string )
NodePtr<Stmt> Parser::parseInclude(QString *error)
{
    advance();
    if (!expect(KwInclude, "expected include", error))
        return nullptr;
    auto *statement = make<IncludeStmt>();
    // The position is that of the path, after "#" and the include word.
    statement->line = peek().line;
    statement->column = peek().column;
    if (match(Less)) {
        statement->path = keptText(collectTokenText(stopAtGreater));
        if (!expect(Greater, "expected '>' after include path", error))
            return nullptr;
    } else if (check(StringLiteral)) {
        statement->path = keptText(unquoted(advance().text));
    } else {
        writeError(error, QStringLiteral("invalid include syntax"), peek().line, peek().column);
        return nullptr;
    }
    return statement;
}

// import := 'import' string ';'
NodePtr<Stmt> Parser::parseImport(QString *error)
{
    advance();
    if (!check(StringLiteral)) {
        writeError(error, QStringLiteral("import requires string path"), peek().line, peek().column);
        return nullptr;
    }
    auto *statement = make<ImportStmt>();
    statement->line = peek().line;
    statement->column = peek().column;
    statement->path = keptText(unquoted(advance().text));
    // The semicolon is required here, whereas most other statements merely take one if it is
    // there.
    if (!expect(Semicolon, "expected ';' after import", error))
        return nullptr;
    return statement;
}

// return := 'return' [ expression ] [';']
NodePtr<Stmt> Parser::parseReturn(QString *error)
{
    // Nothing here can fail: collectExpression() reports no errors and the semicolon is optional.
    Q_UNUSED(error)
    auto statement = nodeAtKeyword<ReturnStmt>();
    // A line end also means there is no value, so a value has to start on the line of the return.
    if (!check(Semicolon) && !check(RBrace) && !check(Newline)) {
        statement->hasValue = true;
        statement->value = collectExpression(stopAtStatementEnd);
    }
    match(Semicolon);
    return statement;
}

// var-decl := type name [ '[' size ']' ] [ '=' initializer ] [';']
NodePtr<VarDeclStmt> Parser::parseVarDecl(QString *error, bool isStatic, bool isGlobal, const Token &typeToken)
{
    if (!check(Identifier)) {
        writeError(error, QStringLiteral("expected variable name"), peek().line, peek().column);
        return nullptr;
    }
    auto *statement = make<VarDeclStmt>();
    statement->typeName = keptWord(typeToken.text.view());
    statement->line = typeToken.line;
    statement->column = typeToken.column;
    statement->isStatic = isStatic;
    statement->isGlobal = isGlobal;
    statement->name = keptWord(advance().text.view());
    if (match(LBracket)) {
        statement->isArray = true;
        // Empty brackets are accepted: isArray is set and the size is an expression without text
        // or tree.
        statement->arraySize = collectExpression(stopAtRBracket);
        if (!expect(RBracket, "expected ']'", error))
            return nullptr;
    }
    if (match(Assign)) {
        statement->hasInitializer = true;
        // Braces count as brackets while collecting, so in {1, 2} the closing brace belongs to the
        // initializer and does not end the statement.
        statement->initializer = collectExpression(stopAtStatementEnd);
    }
    match(Semicolon);
    return statement;
}

// simple-statement := text up to a line end, '}' or ';' [';']
NodePtr<Stmt> Parser::parseSimpleStatement(QString *error)
{
    const int line = peek().line;
    const int column = peek().column;
    const TokenRange range = collectRange(stopAtStatementEnd);
    NodePtr<Stmt> statement;
    if (readsTheSameAlone(range)) {
        if (range.isEmpty()) {
            // A lone semicolon is an error, and so is the second one in x;; because the first is
            // taken with its statement.
            writeError(error, QStringLiteral("empty statement"), line, column);
            return nullptr;
        }
        // No null check is needed, as classifyRange() makes a statement for any range; only lexing
        // in the other branch can fail.
        statement = classifyRange(range, nullptr, line, column);
    } else {
        statement = classifyText(joinTokens(range).trimmed(), line, column, error);
        if (!statement)
            return nullptr;
    }
    match(Semicolon);
    return statement;
}

std::shared_ptr<Stmt> Parser::classifySimpleStatement(const QString &text, int line, int column, QString *error)
{
    Parser parser{QVector<Token>()};
    const NodePtr<Stmt> statement = parser.classifyText(text, line, column, error);
    if (!statement)
        return nullptr;
    // Points at the statement but owns the whole arena, so the tree and the text it views live as
    // long as the caller keeps the result.
    return std::shared_ptr<Stmt>(parser.m_nodes, statement.get());
}

// The statement of a text read on its own, made in this parser's arena.
NodePtr<Stmt> Parser::classifyText(const QString &text, int line, int column, QString *error)
{
    // The tokens and the tree view this text, so it is held in the arena instead of being left to
    // the caller's string.
    const QString &held = heldString(text);
    QString lexError;
    QVector<Token> tokens = Lexer(held).tokenize(&lexError);
    // A successful run ends with an End token, so an empty list is a failure even without a
    // message and gets one here.
    if (!lexError.isEmpty() || tokens.isEmpty()) {
        if (error)
            *error = lexError.isEmpty() ? QStringLiteral("unreadable statement (at %1:%2)").arg(line).arg(column)
                                        : lexError;
        return nullptr;
    }
    // Must be read before the tokens are moved into the parser below.
    const int count = tokens.size() - 1; // without the End token
    Parser parser(std::move(tokens), m_nodes);
    // The text is held in the arena beside the tree, so expressions may view it without a copy.
    parser.m_textsOutliveTree = true;
    const NodePtr<Stmt> statement = parser.classifyRange({0, count}, &held, line, column);
    // The inner parser disappears with its counter, so its count is added to this one.
    m_heapBytes += parser.m_heapBytes;
    return statement;
}

// Increment or decrement, assignment, or expression, told apart by the statement's tokens.
// text, when given, is what the tokens were read from; otherwise they are their joined texts.
NodePtr<Stmt> Parser::classifyRange(TokenRange range, const QString *text, int line, int column)
{
    // peekAt() reads tokens before it fetches them; the direct tokenAt() calls below rely on this
    // line for that.
    readUpTo(range.end);
    // Beyond the range every token reads as End, so looking one ahead never picks up the next
    // statement.
    auto kindAt = [&](int index) { return index < range.end ? tokenAt(index).kind : int(End); };
    auto incDec = [&](const TokenText &name, bool isIncrement, bool isPrefix) {
        auto *statement = make<IncDecStmt>();
        statement->line = line;
        statement->column = column;
        statement->name = keptWord(name.view());
        statement->isIncrement = isIncrement;
        statement->isPrefix = isPrefix;
        return statement;
    };

    // Any literal, bracket or comma rules out the increment form, so a[i]++ becomes an expression
    // statement while i++ becomes an IncDecStmt.
    bool bracketsOrLiterals = false;
    for (int i = range.first; i < range.end && !bracketsOrLiterals; ++i) {
        switch (tokenAt(i).kind) {
        case StringLiteral: case CharLiteral: case LParen: case RParen: case LBrace: case RBrace:
        case LBracket: case RBracket: case Comma:
            bracketsOrLiterals = true;
            break;
        default:
            break;
        }
    }
    if (!bracketsOrLiterals && !range.isEmpty()) {
        const int first = kindAt(range.first);
        if ((first == PlusPlus || first == MinusMinus) && kindAt(range.first + 1) == Identifier)
            return incDec(tokenAt(range.first + 1).text, first == PlusPlus, true);
        for (int i = range.first; i + 1 < range.end; ++i) {
            const int next = kindAt(i + 1);
            if (kindAt(i) == Identifier && (next == PlusPlus || next == MinusMinus))
                return incDec(tokenAt(i).text, next == PlusPlus, false);
        }
    }

    // Only an "=" outside round and square brackets assigns. In a[b] = c the depth is back at 0
    // when "=" is met, giving the target "a [ b ]" and the value c; in f(x = 1) the depth is 1 and
    // the whole stays an expression.
    int depth = 0;
    for (int i = range.first; i < range.end; ++i) {
        const int kind = tokenAt(i).kind;
        if (kind == LParen || kind == LBracket) {
            ++depth;
        } else if (kind == RParen || kind == RBracket) {
            // Held at 0, so an unmatched closing bracket does not hide a later assignment.
            depth = qMax(0, depth - 1);
        } else if (kind == Assign && depth == 0) {
            // Without anything to its left there is no target, and the text is kept as an
            // expression statement.
            if (i == range.first)
                break;
            auto *statement = make<AssignStmt>();
            statement->line = line;
            statement->column = column;
            statement->target = keptText(joinTokens({range.first, i}).trimmed());
            // The first "=" splits, so a = b = 1 has the value "b = 1". The value carries the
            // statement's position, not its own.
            statement->value = expressionFrom({i + 1, range.end}, line, column);
            return statement;
        }
    }

    auto *statement = make<ExprStmt>();
    statement->line = line;
    statement->column = column;
    if (text)
        statement->expression = expressionFromText(*text, line, column);
    else
        statement->expression = expressionFrom(range, line, column);
    return statement;
}

// block := '{' { statement } '}'
NodePtr<Block> Parser::parseBlock(QString *error)
{
    auto *block = make<Block>();
    block->line = peek().line;
    block->column = peek().column;
    if (!expect(LBrace, "expected '{'", error))
        return nullptr;
    skipNewlines();
    if (!check(RBrace)) {
        ListGatherer<NodePtr<Stmt>> gathered(m_gatheredStatements);
        // Taken after the block node is made, so dropping a statement leaves the block itself
        // alone.
        const CheckMark mark = checkMark();
        while (!isAtEnd()) {
            auto statement = parseStatement(error);
            if (!statement)
                return nullptr;
            // With a visitor, nested statements go as soon as they are parsed and the block's list
            // stays empty, so a long body takes no more room than its largest statement.
            if (m_visit)
                dropSince(mark);
            else
                gathered.push_back(statement);
            skipNewlines();
            if (check(RBrace))
                break;
        }
        block->statements = gathered.finish(*m_nodes);
    }
    // Also reached when the input ends inside the block; the missing brace is then reported at the
    // end of the input.
    if (!expect(RBrace, "expected '}'", error))
        return nullptr;
    return block;
}

// body := block | simple-statement
NodePtr<Block> Parser::parseBody(QString *error)
{
    if (check(LBrace))
        return parseBlock(error);
    // A body without braces becomes a block of one statement, so users of the tree handle a single
    // form.
    auto *block = make<Block>();
    block->line = peek().line;
    block->column = peek().column;
    auto statement = parseSimpleStatement(error);
    if (!statement)
        return nullptr;
    block->statements = NodeList<NodePtr<Stmt>>::of(*m_nodes, &statement, 1);
    return block;
}

// function-decl := 'function' name '(' [ [type] name { ',' [type] name } ] ')' body
NodePtr<FunctionDeclStmt> Parser::parseFunctionDecl(QString *error)
{
    auto *function = make<FunctionDeclStmt>();
    function->line = peek().line;
    function->column = peek().column;
    advance();
    if (!check(Identifier)) {
        writeError(error, QStringLiteral("expected function name"), peek().line, peek().column);
        return nullptr;
    }
    function->name = keptWord(advance().text.view());
    if (!expect(LParen, "expected '(' after function name", error))
        return nullptr;
    if (!check(RParen)) {
        // A comma demands another parameter, so f(a,) fails with "expected parameter name".
        do {
            // The type may be left out and is then int: (a, string b) gives the types int and
            // string for the names a and b.
            QString type = QStringLiteral("int");
            if (isTypeKeyword(peek().kind))
                type = typeName(advance().kind);
            if (!check(Identifier)) {
                writeError(error, QStringLiteral("expected parameter name"), peek().line, peek().column);
                return nullptr;
            }
            // Types and names are added in pairs, so the same index in both lists describes one
            // parameter.
            function->paramTypes << type;
            function->paramNames << keptWord(advance().text.view());
            m_heapBytes += 2 * qint64(sizeof(void *)) * 2; // a list entry each, lists grown by doubling
        } while (match(Comma));
    }
    if (!expect(RParen, "expected ')' after function params", error))
        return nullptr;
    // Allows the opening brace to stand on a later line than the parameter list.
    skipNewlines();
    function->body = parseBody(error);
    if (!function->body)
        return nullptr;
    return function;
}

} // namespace ast
