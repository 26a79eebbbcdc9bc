#pragma once

#include "script/syntaxtree.h"
#include "script/token.h"

#include <QString>
#include <QVector>

#include <memory>

namespace ast {

// Stop test of collectTokenText.
using TokenPredicate = bool (*)(const Token &);

// Recursive-descent parser over one token list: whole scripts, and the text of single expressions.
// The first error ends the parse; its text ends with "(at line:column)".
class Parser
{
public:
    // Deeper nesting of statements fails the parse; deeper expressions stay as Raw text.
    static constexpr int kMaxNestingDepth = 256;

    explicit Parser(QVector<Token> tokens);

    std::shared_ptr<Program> parseProgram(QString *error = nullptr);
    std::shared_ptr<Stmt> parseStatement(QString *error = nullptr);
    std::shared_ptr<Block> parseBlock(QString *error = nullptr);
    std::shared_ptr<FunctionDeclStmt> parseFunctionDecl(QString *error = nullptr);
    std::shared_ptr<IfStmt> parseIf(QString *error = nullptr);
    std::shared_ptr<WhileStmt> parseWhile(QString *error = nullptr);
    std::shared_ptr<ForStmt> parseFor(QString *error = nullptr);
    std::shared_ptr<SwitchStmt> parseSwitch(QString *error = nullptr);
    std::shared_ptr<VarDeclStmt> parseVarDecl(QString *error, bool isStatic, bool isGlobal, const Token &typeToken);
    std::shared_ptr<Stmt> parseSimpleStatement(QString *error = nullptr);
    static std::shared_ptr<Stmt> classifySimpleStatement(const QString &text, int line, int column,
                                                         QString *error = nullptr);

    // Expression levels, loosest first; missing operands are null. They never write an error.
    std::shared_ptr<ExprNode> parseOr();
    std::shared_ptr<ExprNode> parseAnd();
    std::shared_ptr<ExprNode> parseEquality();
    std::shared_ptr<ExprNode> parseComparison();
    std::shared_ptr<ExprNode> parseAdditive();
    std::shared_ptr<ExprNode> parseMultiplicative();
    std::shared_ptr<ExprNode> parseUnary();
    std::shared_ptr<ExprNode> parsePostfix();
    std::shared_ptr<ExprNode> parsePrimary();
    // True once an expression nested deeper than kMaxNestingDepth; the caller keeps the text instead.
    bool expressionTooDeep() const { return m_expressionTooDeep; }

    const Token &peek() const { return m_position < m_tokens.size() ? m_tokens.constData()[m_position] : lastToken(); }
    const Token &peekAt(int offset) const;
    bool isAtEnd() const { return peek().kind == End; }
    bool check(int kind) const { return peek().kind == kind && kind != End; }
    const Token &advance();
    bool match(int kind);
    bool expect(int kind, const char *message, QString *error);
    void skipNewlines();
    QString collectTokenText(TokenPredicate stop);

private:
    class NestingGuard;

    // Tokens whose texts, joined by single spaces, make an expression or a simple statement.
    struct TokenRange
    {
        const Token *begin = nullptr;
        const Token *end = nullptr;
    };
    TokenRange collectRange(TokenPredicate stop);
    static QString joinTokens(const Token *begin, const Token *end);
    static bool relex(TokenRange range, QVector<Token> &tokens);
    static Expression expressionFrom(TokenRange range, int line, int column, QVector<Token> &scratch);
    Expression collectExpression(TokenPredicate stop);
    static std::shared_ptr<Stmt> classifyTokens(const QString *text, const QVector<Token> &tokens, int line,
                                                int column, QVector<Token> &scratch);

    const Token &lastToken() const;
    template <typename Node>
    std::shared_ptr<Node> nodeAtKeyword();
    bool parseParenthesized(const char *openMessage, const char *closeMessage, Expression &expression,
                            QString *error);
    std::shared_ptr<Block> parseBody(QString *error);
    std::shared_ptr<Stmt> parseInclude(QString *error);
    std::shared_ptr<Stmt> parseImport(QString *error);
    std::shared_ptr<Stmt> parseReturn(QString *error);
    std::shared_ptr<Stmt> parseForInit(const QString &text, int line, int column, QString *error);
    bool parseSwitchCaseBody(SwitchCase &label, QString *error);
    std::shared_ptr<ExprNode> parseInfix(int level);
    bool noteExpressionDepth(int depth);

    QVector<Token> m_tokens;
    int m_position = 0;
    // Reused for every statement and expression read again from collected tokens.
    QVector<Token> m_statementTokens;
    QVector<Token> m_expressionTokens;
    int m_statementDepth = 0;
    int m_expressionDepth = 0;
    int m_lastTreeDepth = 0; // depth of the tree the last expression level returned
    bool m_expressionTooDeep = false;
};

} // namespace ast
