#pragma once

#include "script/syntaxtree.h"
#include "script/token.h"

#include <QString>
#include <QVector>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace ast {

class Lexer;

// Why parseSource gave no program.
enum class SourceFailure { None, Lexer, Syntax, TooLarge };

// What Parser::checkSource hands over: each top-level statement or function, once it is parsed.
using StatementVisitor = std::function<void(const Stmt &)>;

// Stop test of collectTokenText.
using TokenPredicate = bool (*)(const Token &);

// Recursive-descent parser over one token list: whole scripts, and the text of single expressions.
// The first error ends the parse; its text ends with "(at line:column)". Nodes are made in the
// parser's arena, which the program it returns takes over.
class Parser
{
public:
    // Deeper nesting of statements fails the parse; deeper expressions stay as Raw text.
    static constexpr int kMaxNestingDepth = 256;

    // The tokens view the text they were read from, which must outlive the parser.
    explicit Parser(QVector<Token> tokens);
    // The same, making its nodes in the given arena.
    Parser(QVector<Token> tokens, std::shared_ptr<NodeArena> nodes);
    ~Parser();
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // Tokenizes and parses a whole script, reading tokens as the parse needs them, so that only
    // those of the current top-level statement are held. Null on failure, with the lexer's or the
    // parser's error text. A script whose tokens and tree would not fit in the parse's budget fails
    // with "script too large to analyse: %1" (its size) instead of exhausting memory.
    static std::shared_ptr<Program> parseSource(const QString &source, QString *error = nullptr,
                                                SourceFailure *failure = nullptr);
    // The same parse without keeping the tree: each top-level statement or function goes to visit
    // as soon as it is parsed, then it and every statement nested in it are dropped, so the parse
    // holds only the statements still open. The same errors as parseSource; false on failure.
    static bool checkSource(const QString &source, const StatementVisitor &visit, QString *error = nullptr,
                            SourceFailure *failure = nullptr);

    std::shared_ptr<Program> parseProgram(QString *error = nullptr);
    NodePtr<Stmt> parseStatement(QString *error = nullptr);
    NodePtr<Block> parseBlock(QString *error = nullptr);
    NodePtr<FunctionDeclStmt> parseFunctionDecl(QString *error = nullptr);
    NodePtr<IfStmt> parseIf(QString *error = nullptr);
    NodePtr<WhileStmt> parseWhile(QString *error = nullptr);
    NodePtr<ForStmt> parseFor(QString *error = nullptr);
    NodePtr<SwitchStmt> parseSwitch(QString *error = nullptr);
    NodePtr<VarDeclStmt> parseVarDecl(QString *error, bool isStatic, bool isGlobal, const Token &typeToken);
    NodePtr<Stmt> parseSimpleStatement(QString *error = nullptr);
    static std::shared_ptr<Stmt> classifySimpleStatement(const QString &text, int line, int column,
                                                         QString *error = nullptr);

    // Expression levels, loosest first; missing operands are null. They never write an error.
    NodePtr<ExprNode> parseOr();
    NodePtr<ExprNode> parseAnd();
    NodePtr<ExprNode> parseEquality();
    NodePtr<ExprNode> parseComparison();
    NodePtr<ExprNode> parseAdditive();
    NodePtr<ExprNode> parseMultiplicative();
    NodePtr<ExprNode> parseUnary();
    NodePtr<ExprNode> parsePostfix();
    NodePtr<ExprNode> parsePrimary();
    // True once an expression nested deeper than kMaxNestingDepth; the caller keeps the text instead.
    bool expressionTooDeep() const { return m_expressionTooDeep; }

    const Token &peek() const
    {
        if (m_position >= m_limit)
            return limitToken();
        if (m_position >= m_available && !readUpTo(m_position))
            return lastToken();
        return tokenAt(m_position);
    }
    const Token &peekAt(int offset) const;
    bool isAtEnd() const { return peek().kind == End; }
    bool check(int kind) const { return peek().kind == kind && kind != End; }
    Token advance();
    bool match(int kind);
    bool expect(int kind, const char *message, QString *error);
    void skipNewlines();
    QString collectTokenText(TokenPredicate stop);

    // The arena the parser makes its nodes in.
    const std::shared_ptr<NodeArena> &nodes() const { return m_nodes; }
    // A node for an expression text: its tree, a Raw node when it does not parse, null when empty.
    static NodePtr<ExprNode> parseTextInto(const std::shared_ptr<NodeArena> &nodes, const QString &trimmed,
                                           QString *error);

private:
    class NestingGuard;
    static constexpr int kChunkBits = 12;
    static constexpr int kChunkSize = 1 << kChunkBits;

    // Token indexes [first, end) of an expression or a simple statement.
    struct TokenRange
    {
        int first = 0;
        int end = 0;
        bool isEmpty() const { return first == end; }
    };

    // Where a check goes back to after a statement: the arena and the heap bytes counted then.
    struct CheckMark
    {
        NodeArena::Mark arena;
        qint64 heapBytes = 0;
    };

    static std::shared_ptr<Program> readSource(const QString &source, const StatementVisitor *visit, QString *error,
                                               SourceFailure *failure);
    CheckMark checkMark();
    void dropSince(const CheckMark &mark);
    qint64 heldBytes() const;
    template <typename T>
    void noteGrowth(const std::vector<T> &list)
    {
        // A full list doubles on the next push: the new storage is held, the old given back.
        if (list.size() == list.capacity())
            m_heapBytes += qint64(sizeof(T)) * qint64(std::max<std::size_t>(list.capacity(), 1));
    }

    const Token &tokenAt(int index) const { return m_chunks[size_t(index >> kChunkBits)][index & (kChunkSize - 1)]; }
    bool readUpTo(int index) const;
    bool readChunk() const;
    void releaseTokensBefore(int index);
    const Token &lastToken() const;
    const Token &limitToken() const;
    bool finishSource(QString *error, SourceFailure *failure);

    TokenRange collectRange(TokenPredicate stop);
    QString joinTokens(TokenRange range) const;
    int joinedLength(TokenRange range) const;
    void writeJoined(TokenRange range, QChar *out) const;
    bool readsTheSameAlone(TokenRange range) const;
    Expression expressionFrom(TokenRange range, int line, int column);
    Expression expressionFromText(const QString &text, int line, int column);
    Expression collectExpression(TokenPredicate stop);
    NodeText rangeText(TokenRange range);
    // text is what the tree keeps when the tokens make no tree; it must live as long as the tree.
    NodePtr<ExprNode> parseRange(TokenRange range, NodeText text, bool ownPositions = false);
    NodePtr<Stmt> classifyRange(TokenRange range, const QString *text, int line, int column);
    NodePtr<Stmt> classifyText(const QString &text, int line, int column, QString *error);
    NodePtr<ExprNode> newNode(int kind, int line = 1, int column = 1);
    void relativePosition(int index, int &line, int &column) const;
    QString keptText(const QString &text);
    QString keptWord(QStringView word);
    const QString &heldString(const QString &text);
    NodeText textOf(const Token &token);
    NodeText heldText(QStringView chars);

    template <typename Node>
    NodePtr<Node> nodeAtKeyword();
    template <typename Node>
    Node *make() { return m_nodes->make<Node>(); }
    bool parseParenthesized(const char *openMessage, const char *closeMessage, Expression &expression,
                            QString *error);
    NodePtr<Block> parseBody(QString *error);
    NodePtr<Stmt> parseInclude(QString *error);
    NodePtr<Stmt> parseImport(QString *error);
    NodePtr<Stmt> parseReturn(QString *error);
    NodePtr<Stmt> parseForInit(const QString &text, int line, int column, QString *error);
    bool parseSwitchCaseBody(SwitchCase &label, QString *error);
    NodePtr<ExprNode> parseInfix(int level);
    bool noteExpressionDepth(int depth);

    std::shared_ptr<NodeArena> m_nodes;
    // Tokens in chunks that never move, so references into them stay valid while more are read:
    // slices of the given list, or chunks the lexer filled (owned in m_lexedChunks).
    mutable std::vector<const Token *> m_chunks;
    mutable std::vector<std::unique_ptr<Token[]>> m_lexedChunks;
    mutable std::unique_ptr<Token[]> m_spareChunk;
    mutable int m_available = 0; // tokens read so far
    mutable qint64 m_chunkBytes = 0; // bytes of the chunks still held, the spare one included
    size_t m_releasedChunks = 0;     // the leading chunks given back so far
    QVector<Token> m_given;
    // Whether the text the tokens view lives as long as the tree (the arena holds it), so that
    // nodes may view it instead of copying.
    bool m_textsOutliveTree = false;
    mutable int m_givenNext = 0;
    std::unique_ptr<Lexer> m_lexer;
    mutable QString m_lexerError;
    // Memory a parse may hold for tokens and tree before it gives up; 0 is no limit.
    qint64 m_budget = 0;
    qint64 m_heapBytes = 0;    // what the tree holds outside the arena: texts and grown lists
    qint64 m_programLists = 0; // entries the program's own lists have room for
    const StatementVisitor *m_visit = nullptr; // set for a check, which keeps no tree
    mutable bool m_tooLarge = false;

    int m_position = 0;
    int m_limit = 0x7fffffff; // while an expression is read, the end of its tokens
    TokenRange m_range;       // the expression being read, for its relative positions
    std::vector<int> m_relativeLines;
    std::vector<int> m_relativeColumns;
    std::vector<NodePtr<ExprNode>> m_gatheredArgs;    // of the calls being read
    std::vector<NodePtr<Stmt>> m_gatheredStatements; // of the blocks being read
    int m_statementDepth = 0;
    int m_expressionDepth = 0;
    int m_lastTreeDepth = 0; // depth of the tree the last expression level returned
    bool m_expressionTooDeep = false;
};

} // namespace ast
