#pragma once

#include <QString>
#include <QStringList>

#include "script/nodearena.h"

#include <cstddef>
#include <memory>
#include <vector>

// Plain-data syntax tree of one script. Every node lives in the arena of the program (or of the
// lone expression) that holds the tree, and goes when that goes; children are plain pointers.
namespace ast {

// A pointer to a node of a tree, owned by the tree's arena.
template <typename T>
class NodePtr
{
public:
    NodePtr() = default;
    NodePtr(std::nullptr_t) {}
    NodePtr(T *node) : m_node(node) {}
    template <typename U, typename = typename std::enable_if<std::is_convertible<U *, T *>::value>::type>
    NodePtr(NodePtr<U> other) : m_node(other.get()) {}

    T *get() const { return m_node; }
    T *operator->() const { return m_node; }
    T &operator*() const { return *m_node; }
    explicit operator bool() const { return m_node != nullptr; }

    friend bool operator==(NodePtr a, NodePtr b) { return a.m_node == b.m_node; }
    friend bool operator!=(NodePtr a, NodePtr b) { return a.m_node != b.m_node; }
    friend bool operator==(NodePtr a, std::nullptr_t) { return !a.m_node; }
    friend bool operator!=(NodePtr a, std::nullptr_t) { return a.m_node; }

private:
    T *m_node = nullptr;
};

// Scoped because Identifier is also a token kind in this namespace.
enum class ExprKind : int { Literal = 0, Identifier = 1, Unary = 2, Infix = 3, Call = 4, Index = 5, Member = 6, IncDec = 7, Raw = 8 };

// One node of an expression tree; each kind uses only its own fields.
struct ExprNode
{
    int kind = int(ExprKind::Raw);
    int line = 1;   // relative to the expression's own text
    int column = 1;
    QString text;   // Raw
    QString value;  // Literal
    bool isString = false;
    QString name;   // Identifier
    QString op;     // Unary, Infix
    NodePtr<ExprNode> operand;
    NodePtr<ExprNode> left;
    NodePtr<ExprNode> right;
    QString callee; // Call
    std::vector<NodePtr<ExprNode>> args;
    NodePtr<ExprNode> base;  // Index
    NodePtr<ExprNode> index;
    QString object; // Member
    QString member;
    NodePtr<ExprNode> target; // IncDec
    bool isIncrement = true;
    bool isPrefix = true;
};

// An expression as written, with its position in the script and its (possibly Raw) tree.
struct Expression
{
    QString text;
    int line = 1;
    int column = 1;
    // Null when the text is empty. Inside a program the tree belongs to the program and this pointer
    // does not count; an expression made on its own shares the ownership of its tree.
    std::shared_ptr<ExprNode> root;
};

struct Stmt
{
    virtual ~Stmt() = default;
    int line = 1;
    int column = 1;
};

struct Block
{
    std::vector<NodePtr<Stmt>> statements;
    int line = 1;
    int column = 1;
};

struct IncludeStmt : Stmt
{
    QString path;
};

struct ImportStmt : Stmt
{
    QString path;
};

struct FunctionDeclStmt : Stmt
{
    QString name;
    QStringList paramTypes;
    QStringList paramNames;
    NodePtr<Block> body;
};

struct ReturnStmt : Stmt
{
    bool hasValue = false;
    Expression value;
};

struct VarDeclStmt : Stmt
{
    QString typeName;
    bool isStatic = false;
    bool isGlobal = false;
    QString name;
    Expression arraySize;
    bool isArray = false;
    bool hasInitializer = false;
    Expression initializer;
};

struct AssignStmt : Stmt
{
    QString target;
    Expression value;
};

struct IncDecStmt : Stmt
{
    QString name;
    bool isIncrement = true;
    bool isPrefix = true;
};

struct ExprStmt : Stmt
{
    Expression expression;
};

struct ElseIfClause
{
    Expression condition;
    NodePtr<Block> block;
};

struct IfStmt : Stmt
{
    Expression condition;
    NodePtr<Block> thenBlock;
    std::vector<ElseIfClause> elseIfs;
    NodePtr<Block> elseBlock; // null without a plain else
};

struct ForStmt : Stmt
{
    NodePtr<Stmt> init;
    Expression condition;
    NodePtr<Stmt> update;
    NodePtr<Block> body;
};

struct WhileStmt : Stmt
{
    Expression condition;
    NodePtr<Block> body;
};

struct SwitchCase
{
    bool isDefault = false;
    Expression value;
    NodePtr<Block> body;
    int line = 1;
    int column = 1;
};

struct SwitchStmt : Stmt
{
    Expression subject;
    std::vector<SwitchCase> cases;
};

struct BreakStmt : Stmt
{
};

struct ContinueStmt : Stmt
{
};

struct Program
{
    std::vector<NodePtr<FunctionDeclStmt>> functions;
    std::vector<NodePtr<Stmt>> statements;
    std::shared_ptr<NodeArena> nodes; // every node of the tree
};

} // namespace ast
