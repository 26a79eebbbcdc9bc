#include "script/parser.h"

#include "script/expressionbuilder.h"
#include "script/lexer.h"
#include "script/parsersupport.h"

namespace ast {

namespace {

// Chooses the route in parseForInit from the first token alone: these kinds go to parseVarDecl,
// and an init starting with anything else is read as a simple statement.
bool startsDeclaration(int kind)
{
    return kind == KwInt || kind == KwBool || kind == KwFloat || kind == KwString || kind == KwChar
        || kind == KwStatic || kind == KwGlobal;
}

// The init is read from its own text, which starts at line:column of the script; its positions are
// moved there (columns after the first token count as if the init were written with single spaces).
void moveToScript(int &nodeLine, int &nodeColumn, int line, int column)
{
    // The column must be handled first, since the shift below changes the line being tested. With
    // the init at 12:10, a node at 1:5 moves to 12:14, while one at 2:3 moves to 13:3 and keeps
    // its column.
    if (nodeLine == 1)
        nodeColumn += column - 1;
    nodeLine += line - 1;
}

void moveToScript(Expression &expression, int line, int column)
{
    moveToScript(expression.line, expression.column, line, column);
}

// Shifts the statement and the expressions it holds directly; the nodes inside an expression's
// tree are not touched. The shift adds to the present values, so it may run only once per init.
void placeInScript(Stmt &init, int line, int column)
{
    moveToScript(init.line, init.column, line, column);
    if (auto *declaration = dynamic_cast<VarDeclStmt *>(&init)) {
        moveToScript(declaration->arraySize, line, column);
        moveToScript(declaration->initializer, line, column);
    } else if (auto *assignment = dynamic_cast<AssignStmt *>(&init)) {
        moveToScript(assignment->value, line, column);
    } else if (auto *expression = dynamic_cast<ExprStmt *>(&init)) {
        moveToScript(expression->expression, line, column);
    }
}

} // namespace

// if := 'if' '(' condition ')' body { 'else' 'if' '(' condition ')' body } [ 'else' body ]
NodePtr<IfStmt> Parser::parseIf(QString *error)
{
    auto statement = nodeAtKeyword<IfStmt>();
    if (!parseParenthesized("expected '(' after if", "expected ')' after if condition", statement->condition, error))
        return nullptr;
    skipNewlines();
    statement->thenBlock = parseBody(error);
    if (!statement->thenBlock)
        return nullptr;
    skipNewlines();
    while (check(KwElse)) {
        advance();
        skipNewlines();
        if (!match(KwIf)) {
            statement->elseBlock = parseBody(error);
            if (!statement->elseBlock)
                return nullptr;
            break;
        }
        ElseIfClause clause;
        if (!parseParenthesized("expected '(' after else if", "expected ')' after else if condition", clause.condition,
                                error))
            return nullptr;
        // As after the first condition, the branch may start on the next line.
        skipNewlines();
        clause.block = parseBody(error);
        if (!clause.block)
            return nullptr;
        noteGrowth(statement->elseIfs);
        statement->elseIfs.push_back(std::move(clause));
        skipNewlines();
    }
    return statement;
}

// while := 'while' '(' condition ')' body
NodePtr<WhileStmt> Parser::parseWhile(QString *error)
{
    auto statement = nodeAtKeyword<WhileStmt>();
    if (!parseParenthesized("expected '(' after while", "expected ')' after while condition", statement->condition,
                            error))
        return nullptr;
    skipNewlines();
    statement->body = parseBody(error);
    if (!statement->body)
        return nullptr;
    return statement;
}

// for := 'for' '(' init ';' [condition] ';' [update] ')' body
NodePtr<ForStmt> Parser::parseFor(QString *error)
{
    auto statement = nodeAtKeyword<ForStmt>();
    if (!expect(LParen, "expected '(' after for", error))
        return nullptr;

    // Taken before the init's tokens are collected, because collecting moves the position and
    // these are the origin for shifting the init's nodes.
    const int initLine = peek().line;
    const int initColumn = peek().column;
    const QString initText = keptText(collectTokenText(stopAtSemicolon));
    if (!expect(Semicolon, "expected ';' after for init", error))
        return nullptr;
    statement->init = parseForInit(initText, initLine, initColumn, error);
    if (!statement->init)
        return nullptr;

    statement->condition = collectExpression(stopAtSemicolon);
    if (!expect(Semicolon, "expected ';' after for condition", error))
        return nullptr;

    const int line = peek().line;
    const int column = peek().column;
    const TokenRange update = collectRange(stopAtRParen);
    QString updateError;
    // Tokens that mean the same without their surroundings are classified directly, which spares a
    // second lexing; otherwise the joined text is read anew.
    if (readsTheSameAlone(update))
        statement->update = classifyRange(update, nullptr, line, column);
    else
        statement->update = classifyText(joinTokens(update).trimmed(), line, column, &updateError);
    if (!statement->update) {
        // classifyRange has no error parameter, so a failure there leaves updateError empty and
        // the general message with the update's position is used.
        setError(error, updateError.isEmpty() ? QStringLiteral("for update parse failed (at %1:%2)").arg(line).arg(column)
                                              : updateError);
        return nullptr;
    }
    if (!expect(RParen, "expected ')' after for update", error))
        return nullptr;
    skipNewlines();
    statement->body = parseBody(error);
    if (!statement->body)
        return nullptr;
    return statement;
}

// The init of a for is read again on its own: a declaration, or a simple statement.
NodePtr<Stmt> Parser::parseForInit(const QString &text, int line, int column, QString *error)
{
    QString initError;
    QString lexError;
    const QString &held = heldString(text);
    QVector<Token> tokens = Lexer(held).tokenize(&lexError);
    if (!lexError.isEmpty()) {
        setError(error, lexError);
        return nullptr;
    }

    NodePtr<Stmt> init;
    if (!tokens.isEmpty() && startsDeclaration(tokens.first().kind)) {
        const bool isStatic = tokens.first().kind == KwStatic;
        const bool isGlobal = tokens.first().kind == KwGlobal;
        const int typeIndex = (isStatic || isGlobal) ? 1 : 0;
        const Token typeToken = typeIndex < tokens.size() ? tokens.at(typeIndex) : tokens.last();
        Parser parser(std::move(tokens), m_nodes);
        parser.m_textsOutliveTree = true;
        parser.m_position = typeIndex + 1;
        init = parser.parseVarDecl(&initError, isStatic, isGlobal, typeToken);
        m_heapBytes += parser.m_heapBytes;
        if (!init && initError.contains(QLatin1String("(at 1:")))
            writeError(&initError, QStringLiteral("for init: expected variable name"), line, column);
    } else {
        const QString &withSemicolon = heldString(text + QLatin1Char(';'));
        Parser parser(Lexer(withSemicolon).tokenize(&lexError), m_nodes);
        parser.m_textsOutliveTree = true;
        if (!lexError.isEmpty()) {
            setError(error, lexError);
            return nullptr;
        }
        init = parser.parseSimpleStatement(&initError);
        m_heapBytes += parser.m_heapBytes;
    }
    if (!init) {
        setError(error, initError.isEmpty() ? QStringLiteral("for init parse failed (at %1:%2)").arg(line).arg(column)
                                            : initError);
        return nullptr;
    }
    placeInScript(*init, line, column);
    return init;
}

// switch := 'switch' '(' subject ')' '{' { ('case' value | 'default') ':' { statement } } '}'
NodePtr<SwitchStmt> Parser::parseSwitch(QString *error)
{
    auto statement = nodeAtKeyword<SwitchStmt>();
    if (!parseParenthesized("expected '(' after switch", "expected ')' after switch expression", statement->subject,
                            error))
        return nullptr;
    if (!expect(LBrace, "expected '{' after switch", error))
        return nullptr;

    skipNewlines();
    if (!check(RBrace)) {
        while (!isAtEnd()) {
            skipNewlines();
            if (check(RBrace))
                break;
            SwitchCase label;
            const Token &labelToken = peek();
            label.line = labelToken.line;
            label.column = labelToken.column;
            if (match(KwCase)) {
                label.value = collectExpression(stopAtColon);
                if (!expect(Colon, "expected ':' after case", error))
                    return nullptr;
            } else if (match(KwDefault)) {
                label.isDefault = true;
                if (!expect(Colon, "expected ':' after default", error))
                    return nullptr;
            } else {
                writeError(error, QStringLiteral("expected case or default in switch"), labelToken.line,
                           labelToken.column);
                return nullptr;
            }
            if (!parseSwitchCaseBody(label, error))
                return nullptr;
            noteGrowth(statement->cases);
            statement->cases.push_back(std::move(label));
            if (check(RBrace))
                break;
        }
    }
    if (!expect(RBrace, "expected '}' after switch", error))
        return nullptr;
    return statement;
}

// The statements after one label, up to the next label or the closing brace.
bool Parser::parseSwitchCaseBody(SwitchCase &label, QString *error)
{
    label.body = make<Block>();
    label.body->line = label.line;
    label.body->column = label.column;
    if (check(RBrace))
        return true;
    ListGatherer<NodePtr<Stmt>> gathered(m_gatheredStatements);
    const CheckMark mark = checkMark();
    for (;;) {
        if (check(KwCase) || check(KwDefault) || isAtEnd())
            break;
        skipNewlines();
        // At the end of the input the missing brace is reported by the switch itself.
        if (check(RBrace) || check(KwCase) || check(KwDefault) || isAtEnd())
            break;
        auto nested = parseStatement(error);
        if (!nested)
            return false;
        if (m_visit)
            dropSince(mark);
        else
            gathered.push_back(nested);
        skipNewlines();
        if (check(RBrace))
            break;
    }
    label.body->statements = gathered.finish(*m_nodes);
    return true;
}

} // namespace ast
