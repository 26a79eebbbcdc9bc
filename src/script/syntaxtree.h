#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Plain-data syntax tree of one script. Parents own their children through shared pointers.
namespace ast {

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
    std::shared_ptr<ExprNode> operand;
    std::shared_ptr<ExprNode> left;
    std::shared_ptr<ExprNode> right;
    QString callee; // Call
    std::vector<std::shared_ptr<ExprNode>> args;
    std::shared_ptr<ExprNode> base;  // Index
    std::shared_ptr<ExprNode> index;
    QString object; // Member
    QString member;
    std::shared_ptr<ExprNode> target; // IncDec
    bool isIncrement = true;
    bool isPrefix = true;
};

// An expression as written, with its position in the script and its (possibly Raw) tree.
struct Expression
{
    QString text;
    int line = 1;
    int column = 1;
    std::shared_ptr<ExprNode> root; // null when the text is empty
};

struct Stmt
{
    virtual ~Stmt() = default;
    int line = 1;
    int column = 1;
};

struct Block
{
    std::vector<std::shared_ptr<Stmt>> statements;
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
    std::shared_ptr<Block> body;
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
    std::shared_ptr<Block> block;
};

struct IfStmt : Stmt
{
    Expression condition;
    std::shared_ptr<Block> thenBlock;
    std::vector<ElseIfClause> elseIfs;
    std::shared_ptr<Block> elseBlock; // null without a plain else
};

struct ForStmt : Stmt
{
    std::shared_ptr<Stmt> init;
    Expression condition;
    std::shared_ptr<Stmt> update;
    std::shared_ptr<Block> body;
};

struct WhileStmt : Stmt
{
    Expression condition;
    std::shared_ptr<Block> body;
};

struct SwitchCase
{
    bool isDefault = false;
    Expression value;
    std::shared_ptr<Block> body;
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
    std::vector<std::shared_ptr<FunctionDeclStmt>> functions;
    std::vector<std::shared_ptr<Stmt>> statements;
};

} // namespace ast
