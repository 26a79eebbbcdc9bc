#include "script/parser.h"

#include "script/expressionbuilder.h"
#include "script/lexer.h"
#include "script/parsersupport.h"
#include "script/wordcache.h"

#include <algorithm>

namespace ast {

namespace {

const Token &endToken()
{
    static const Token token;
    return token;
}

bool isTypeKeyword(int kind)
{
    return kind == KwInt || kind == KwBool || kind == KwFloat || kind == KwString || kind == KwChar;
}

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

QString unquoted(const TokenText &text)
{
    const QStringView view = text.view();
    if (view.startsWith(QLatin1Char('"')) && view.endsWith(QLatin1Char('"')))
        return view.size() >= 2 ? view.mid(1, view.size() - 2).toString() : QString();
    return view.toString();
}

} // namespace

// Token texts joined by single spaces, in one allocation.
QString Parser::joinTokens(const Token *begin, const Token *end)
{
    if (begin == end)
        return QString();
    if (end - begin == 1)
        return WordCache::get(begin->text.view());
    int length = -1;
    for (const Token *token = begin; token != end; ++token)
        length += token->text.size() + 1;
    QString text(length, Qt::Uninitialized);
    QChar *out = text.data();
    for (const Token *token = begin; token != end; ++token) {
        if (token != begin)
            *out++ = QLatin1Char(' ');
        const int size = token->text.size();
        std::copy_n(token->text.view().data(), size, out);
        out += size;
    }
    return text;
}

Parser::Parser(QVector<Token> tokens)
    : m_tokens(std::move(tokens))
{
}

const Token &Parser::lastToken() const
{
    return m_tokens.isEmpty() ? endToken() : m_tokens.constLast();
}

const Token &Parser::peekAt(int offset) const
{
    const int index = m_position + offset;
    return index < m_tokens.size() ? m_tokens.constData()[index] : lastToken();
}

const Token &Parser::advance()
{
    const Token &current = peek();
    if (!isAtEnd())
        ++m_position;
    return current;
}

bool Parser::match(int kind)
{
    if (!check(kind))
        return false;
    advance();
    return true;
}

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
        advance();
}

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
        if (parens == 0 && brackets == 0 && braces == 0 && quote.isNull() && stop(token))
            break;
        if (token.kind == StringLiteral || token.kind == CharLiteral) {
            // A quote left open by an earlier literal (one ending in a backslash and its quote) is
            // closed by this literal's first quote, and what follows it counts again.
            const QStringView chars = token.text.view();
            for (int i = 0; i < chars.size(); ++i) {
                const QChar c = chars.at(i);
                if (!quote.isNull()) {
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
        advance();
    }
    return {m_tokens.constData() + first, m_tokens.constData() + m_position};
}

QString Parser::collectTokenText(TokenPredicate stop)
{
    const TokenRange range = collectRange(stop);
    return joinTokens(range.begin, range.end).trimmed();
}

// What a lexer reads from the joined text is known without lexing it: the same tokens, each one
// space after the previous. Only when trimming would cut into the text must it be lexed again.
bool Parser::relex(TokenRange range, QVector<Token> &tokens)
{
    if (range.begin != range.end) {
        const TokenText &first = range.begin->text;
        const TokenText &last = (range.end - 1)->text;
        if (first.isEmpty() || first.at(0).isSpace() || last.isEmpty() || last.at(last.size() - 1).isSpace())
            return false;
    }
    tokens.clear();
    tokens.reserve(int(range.end - range.begin) + 1);
    int line = 1;
    int column = 1;
    for (const Token *token = range.begin; token != range.end; ++token) {
        if (token != range.begin)
            ++column;
        // The scratch tokens are gone before the statement's tokens are, so they need not own their text.
        tokens.append(Token{token->kind, TokenText::borrowed(token->text.view()), line, column});
        const QStringView chars = token->text.view();
        for (QChar c : chars) {
            if (c == QLatin1Char('\n')) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }
    tokens.append(Token{End, TokenText(), line, column});
    return true;
}

Expression Parser::expressionFrom(TokenRange range, int line, int column, QVector<Token> &scratch)
{
    const QString text = joinTokens(range.begin, range.end);
    if (!relex(range, scratch))
        return makeExpression(text, line, column);
    return makeExpression(text, scratch, line, column);
}

// Notes the current position, then makes the expression of the collected text.
Expression Parser::collectExpression(TokenPredicate stop)
{
    const int line = peek().line;
    const int column = peek().column;
    return expressionFrom(collectRange(stop), line, column, m_expressionTokens);
}

// A node at the position of the keyword under the cursor, which it moves past.
template <typename Node>
std::shared_ptr<Node> Parser::nodeAtKeyword()
{
    auto node = std::make_shared<Node>();
    const Token &keyword = advance();
    node->line = keyword.line;
    node->column = keyword.column;
    return node;
}

template std::shared_ptr<IfStmt> Parser::nodeAtKeyword<IfStmt>();
template std::shared_ptr<WhileStmt> Parser::nodeAtKeyword<WhileStmt>();
template std::shared_ptr<ForStmt> Parser::nodeAtKeyword<ForStmt>();
template std::shared_ptr<SwitchStmt> Parser::nodeAtKeyword<SwitchStmt>();

// '(' expression ')', each bracket failing with its own message.
bool Parser::parseParenthesized(const char *openMessage, const char *closeMessage, Expression &expression,
                                QString *error)
{
    if (!expect(LParen, openMessage, error))
        return false;
    expression = collectExpression(stopAtRParen);
    return expect(RParen, closeMessage, error);
}

// program := { function-decl | statement }
std::shared_ptr<Program> Parser::parseProgram(QString *error)
{
    auto program = std::make_shared<Program>();
    skipNewlines();
    while (!isAtEnd()) {
        if (check(KwFunction)) {
            auto function = parseFunctionDecl(error);
            if (!function)
                return nullptr;
            program->functions.push_back(std::move(function));
        } else {
            auto statement = parseStatement(error);
            if (!statement)
                return nullptr;
            program->statements.push_back(std::move(statement));
        }
        skipNewlines();
    }
    return program;
}

// Counts one level of statement nesting for as long as it lives.
class Parser::NestingGuard
{
public:
    explicit NestingGuard(int &depth) : m_depth(depth) { ++m_depth; }
    ~NestingGuard() { --m_depth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
    bool tooDeep() const { return m_depth > kMaxNestingDepth; }

private:
    int &m_depth;
};

// statement := include | import | if | for | while | switch | break | continue | return
//            | [static | global] var-decl | simple-statement
std::shared_ptr<Stmt> Parser::parseStatement(QString *error)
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
        std::shared_ptr<Stmt> statement;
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
        if (!isTypeKeyword(peek().kind)) {
            writeError(error,
                       isStatic ? QStringLiteral("expected type after static")
                                : QStringLiteral("expected type after global"),
                       peek().line, peek().column);
            return nullptr;
        }
        const Token &typeToken = advance();
        return parseVarDecl(error, isStatic, !isStatic, typeToken);
    }
    default:
        if (isTypeKeyword(token.kind)) {
            const Token &typeToken = advance();
            return parseVarDecl(error, false, false, typeToken);
        }
        return parseSimpleStatement(error);
    }
}

// include := '#' 'include' ( '<' text '>' | string )
std::shared_ptr<Stmt> Parser::parseInclude(QString *error)
{
    advance();
    if (!expect(KwInclude, "expected include", error))
        return nullptr;
    auto statement = std::make_shared<IncludeStmt>();
    statement->line = peek().line;
    statement->column = peek().column;
    if (match(Less)) {
        statement->path = collectTokenText(stopAtGreater);
        if (!expect(Greater, "expected '>' after include path", error))
            return nullptr;
    } else if (check(StringLiteral)) {
        statement->path = unquoted(advance().text);
    } else {
        writeError(error, QStringLiteral("invalid include syntax"), peek().line, peek().column);
        return nullptr;
    }
    return statement;
}

// import := 'import' string ';'
std::shared_ptr<Stmt> Parser::parseImport(QString *error)
{
    advance();
    if (!check(StringLiteral)) {
        writeError(error, QStringLiteral("import requires string path"), peek().line, peek().column);
        return nullptr;
    }
    auto statement = std::make_shared<ImportStmt>();
    statement->line = peek().line;
    statement->column = peek().column;
    statement->path = unquoted(advance().text);
    if (!expect(Semicolon, "expected ';' after import", error))
        return nullptr;
    return statement;
}

// return := 'return' [ expression ] [';']
std::shared_ptr<Stmt> Parser::parseReturn(QString *error)
{
    Q_UNUSED(error)
    auto statement = nodeAtKeyword<ReturnStmt>();
    if (!check(Semicolon) && !check(RBrace) && !check(Newline)) {
        statement->hasValue = true;
        statement->value = collectExpression(stopAtStatementEnd);
    }
    match(Semicolon);
    return statement;
}

// var-decl := type name [ '[' size ']' ] [ '=' initializer ] [';']
std::shared_ptr<VarDeclStmt> Parser::parseVarDecl(QString *error, bool isStatic, bool isGlobal,
                                                  const Token &typeToken)
{
    if (!check(Identifier)) {
        writeError(error, QStringLiteral("expected variable name"), peek().line, peek().column);
        return nullptr;
    }
    auto statement = std::make_shared<VarDeclStmt>();
    statement->typeName = WordCache::get(typeToken.text.view());
    statement->line = typeToken.line;
    statement->column = typeToken.column;
    statement->isStatic = isStatic;
    statement->isGlobal = isGlobal;
    statement->name = WordCache::get(advance().text.view());
    if (match(LBracket)) {
        statement->isArray = true;
        statement->arraySize = collectExpression(stopAtRBracket);
        if (!expect(RBracket, "expected ']'", error))
            return nullptr;
    }
    if (match(Assign)) {
        statement->hasInitializer = true;
        statement->initializer = collectExpression(stopAtStatementEnd);
    }
    match(Semicolon);
    return statement;
}

// simple-statement := text up to a line end, '}' or ';' [';']
std::shared_ptr<Stmt> Parser::parseSimpleStatement(QString *error)
{
    const int line = peek().line;
    const int column = peek().column;
    const TokenRange range = collectRange(stopAtStatementEnd);
    std::shared_ptr<Stmt> statement;
    if (relex(range, m_statementTokens)) {
        if (range.begin == range.end) {
            writeError(error, QStringLiteral("empty statement"), line, column);
            return nullptr;
        }
        statement = classifyTokens(nullptr, m_statementTokens, line, column, m_expressionTokens);
    } else {
        statement = classifySimpleStatement(joinTokens(range.begin, range.end).trimmed(), line, column, error);
        if (!statement)
            return nullptr;
    }
    match(Semicolon);
    return statement;
}

std::shared_ptr<Stmt> Parser::classifySimpleStatement(const QString &text, int line, int column, QString *error)
{
    QString lexError;
    const QVector<Token> tokens = Lexer(text).tokenize(&lexError);
    if (!lexError.isEmpty() || tokens.isEmpty()) {
        if (error)
            *error = lexError.isEmpty() ? QStringLiteral("unreadable statement (at %1:%2)").arg(line).arg(column)
                                        : lexError;
        return nullptr;
    }
    QVector<Token> scratch;
    return classifyTokens(&text, tokens, line, column, scratch);
}

// Increment or decrement, assignment, or expression, told apart by the statement's tokens.
// text, when given, is what the tokens were read from; otherwise they are their joined texts.
std::shared_ptr<Stmt> Parser::classifyTokens(const QString *text, const QVector<Token> &tokens, int line, int column,
                                             QVector<Token> &scratch)
{
    auto incDec = [&](const QString &name, bool isIncrement, bool isPrefix) {
        auto statement = std::make_shared<IncDecStmt>();
        statement->line = line;
        statement->column = column;
        statement->name = name;
        statement->isIncrement = isIncrement;
        statement->isPrefix = isPrefix;
        return statement;
    };

    bool bracketsOrLiterals = false;
    for (const Token &token : tokens) {
        switch (token.kind) {
        case StringLiteral: case CharLiteral: case LParen: case RParen: case LBrace: case RBrace:
        case LBracket: case RBracket: case Comma:
            bracketsOrLiterals = true;
            break;
        default:
            break;
        }
    }
    if (!bracketsOrLiterals && tokens.size() >= 2) {
        const int first = tokens.at(0).kind;
        if ((first == PlusPlus || first == MinusMinus) && tokens.at(1).kind == Identifier)
            return incDec(WordCache::get(tokens.at(1).text.view()), first == PlusPlus, true);
        for (int i = 0; i + 1 < tokens.size(); ++i) {
            const int next = tokens.at(i + 1).kind;
            if (tokens.at(i).kind == Identifier && (next == PlusPlus || next == MinusMinus))
                return incDec(WordCache::get(tokens.at(i).text.view()), next == PlusPlus, false);
        }
    }

    const Token *data = tokens.constData();
    const int end = tokens.size() - 1; // the End token
    int depth = 0;
    for (int i = 0; i < end; ++i) {
        const int kind = data[i].kind;
        if (kind == LParen || kind == LBracket) {
            ++depth;
        } else if (kind == RParen || kind == RBracket) {
            depth = qMax(0, depth - 1);
        } else if (kind == Assign && depth == 0) {
            if (i == 0)
                break;
            auto statement = std::make_shared<AssignStmt>();
            statement->line = line;
            statement->column = column;
            statement->target = joinTokens(data, data + i).trimmed();
            statement->value = expressionFrom({data + i + 1, data + end}, line, column, scratch);
            return statement;
        }
    }

    auto statement = std::make_shared<ExprStmt>();
    statement->line = line;
    statement->column = column;
    if (text)
        statement->expression = makeExpression(*text, line, column);
    else
        statement->expression = makeExpression(joinTokens(data, data + end), tokens, line, column);
    return statement;
}

// block := '{' { statement } '}'
std::shared_ptr<Block> Parser::parseBlock(QString *error)
{
    auto block = std::make_shared<Block>();
    block->line = peek().line;
    block->column = peek().column;
    block->statements.reserve(4);
    if (!expect(LBrace, "expected '{'", error))
        return nullptr;
    skipNewlines();
    if (!check(RBrace)) {
        while (!isAtEnd()) {
            auto statement = parseStatement(error);
            if (!statement)
                return nullptr;
            block->statements.push_back(std::move(statement));
            skipNewlines();
            if (check(RBrace))
                break;
        }
    }
    if (!expect(RBrace, "expected '}'", error))
        return nullptr;
    return block;
}

// body := block | simple-statement
std::shared_ptr<Block> Parser::parseBody(QString *error)
{
    if (check(LBrace))
        return parseBlock(error);
    auto block = std::make_shared<Block>();
    block->line = peek().line;
    block->column = peek().column;
    auto statement = parseSimpleStatement(error);
    if (!statement)
        return nullptr;
    block->statements.push_back(std::move(statement));
    return block;
}

// function-decl := 'function' name '(' [ [type] name { ',' [type] name } ] ')' body
std::shared_ptr<FunctionDeclStmt> Parser::parseFunctionDecl(QString *error)
{
    auto function = nodeAtKeyword<FunctionDeclStmt>();
    if (!check(Identifier)) {
        writeError(error, QStringLiteral("expected function name"), peek().line, peek().column);
        return nullptr;
    }
    function->name = WordCache::get(advance().text.view());
    if (!expect(LParen, "expected '(' after function name", error))
        return nullptr;
    if (!check(RParen)) {
        do {
            QString type = QStringLiteral("int");
            if (isTypeKeyword(peek().kind))
                type = typeName(advance().kind);
            if (!check(Identifier)) {
                writeError(error, QStringLiteral("expected parameter name"), peek().line, peek().column);
                return nullptr;
            }
            function->paramTypes << type;
            function->paramNames << WordCache::get(advance().text.view());
        } while (match(Comma));
    }
    if (!expect(RParen, "expected ')' after function params", error))
        return nullptr;
    skipNewlines();
    function->body = parseBody(error);
    if (!function->body)
        return nullptr;
    return function;
}

} // namespace ast
