#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include "script/nodearena.h"

#include <algorithm>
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

// The same as NodePtr, without a constructor of its own, so that children whose kinds never meet
// can share storage.
template <typename T>
struct NodeLink
{
    T *get() const { return m_node; }
    T *operator->() const { return m_node; }
    T &operator*() const { return *m_node; }
    explicit operator bool() const { return m_node != nullptr; }
    operator NodePtr<T>() const { return NodePtr<T>(m_node); }
    NodeLink &operator=(NodePtr<T> node)
    {
        m_node = node.get();
        return *this;
    }

    T *m_node;
};

// Characters a tree keeps: a view into the source or into a text its arena holds, so that nodes need
// no destructor and the tree is freed with its arena.
class NodeText
{
public:
    QStringView view() const { return QStringView(m_data, m_size); }
    QString toString() const { return QString(m_data, m_size); }
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    static NodeText of(QStringView view)
    {
        return NodeText{view.data(), int(view.size()), 0};
    }

    friend bool operator==(NodeText a, QStringView b) { return a.view() == b; }
    friend bool operator!=(NodeText a, QStringView b) { return a.view() != b; }

    // Public only so that nodes stay aggregates of trivial members; use of() and the accessors.
    const QChar *m_data;
    int m_size;
    int m_spare; // zero, so that a node's empty text reads as null links
};

// A list of a node's children, its storage in the tree's arena.
template <typename T>
class NodeList
{
public:
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }
    std::size_t size() const { return std::size_t(m_size); }
    bool empty() const { return m_size == 0; }
    const T &at(std::size_t index) const { return m_data[index]; }
    const T &operator[](std::size_t index) const { return m_data[index]; }
    const T &front() const { return m_data[0]; }
    const T &back() const { return m_data[m_size - 1]; }

    // A list of exactly count values copied into the arena.
    static NodeList of(NodeArena &arena, const T *values, std::size_t count)
    {
        if (count == 0)
            return NodeList{nullptr, 0, 0};
        T *data = arena.makeArray<T>(count);
        std::copy_n(values, count, data);
        return NodeList{data, int(count), int(count)};
    }

    void push_back(NodeArena &arena, const T &value)
    {
        if (m_size == m_capacity) {
            // The old storage stays in the arena; lists are short, so little is left behind.
            const int capacity = m_capacity ? m_capacity * 2 : 4;
            T *data = arena.makeArray<T>(std::size_t(capacity));
            std::copy(m_data, m_data + m_size, data);
            m_data = data;
            m_capacity = capacity;
        }
        m_data[m_size++] = value;
    }

    T *m_data;
    int m_size;
    int m_capacity;
};

// Scoped because Identifier is also a token kind in this namespace.
enum class ExprKind : int { Literal = 0, Identifier = 1, Unary = 2, Infix = 3, Call = 4, Index = 5, Member = 6, IncDec = 7, Raw = 8 };

// The operator of a Unary or Infix node: an index into a fixed table, so that it costs one byte.
struct OperatorText
{
    QStringView view() const
    {
        static constexpr const char16_t *texts[] = {u"",   u"+",  u"-",  u"*",  u"/",  u"%",  u"=",  u"==", u"!=",
                                                    u"<",  u">",  u"<=", u">=", u"&&", u"||", u"!",  u"++", u"--"};
        return QStringView(texts[m_index < sizeof(texts) / sizeof(texts[0]) ? m_index : 0]);
    }
    QString toString() const { return view().toString(); }
    bool isEmpty() const { return m_index == 0; }

    // Public only so that nodes stay aggregates; 0 is no operator.
    unsigned char m_index;
};

// One node of an expression tree. What every kind has, and the one text or child that most kinds
// need, fits in 24 bytes; Infix and Index nodes are ExprNodePair records, which add the second
// child, and Call and Member nodes ExprNodeWide records, which add the arguments or the member's
// name. The accessors of fields that a node's kind does not use give their empty values.
struct ExprNode
{
    unsigned char kind = static_cast<unsigned char>(ExprKind::Raw);
    bool isString : 1;    // Literal
    bool isIncrement : 1; // IncDec
    bool isPrefix : 1;
    OperatorText op = {0}; // Unary, Infix
    int line = 1;          // relative to the expression's own text
    int column = 1;
    int m_textSize = 0;
    union {
        const QChar *m_textData = nullptr; // Raw, Literal, Identifier, Call, Member
        NodeLink<ExprNode> operand;        // Unary
        NodeLink<ExprNode> left;           // Infix
        NodeLink<ExprNode> base;           // Index
        NodeLink<ExprNode> target;         // IncDec
    };

    ExprNode() : isString(false), isIncrement(true), isPrefix(true) {}

    NodeText text() const { return NodeText{m_textData, m_textSize, 0}; } // Raw
    NodeText value() const { return text(); }                            // Literal
    NodeText name() const { return text(); }                             // Identifier
    NodeText callee() const { return text(); }                           // Call
    NodeText object() const { return text(); }                           // Member
    void setText(NodeText chars)
    {
        m_textData = chars.m_data;
        m_textSize = chars.m_size;
    }

    // Infix
    NodePtr<ExprNode> right() const;
    // Index
    NodePtr<ExprNode> index() const;
    // Call: the arguments in order
    const NodeList<NodePtr<ExprNode>> &args() const;
    // Member: the member's name
    NodeText member() const;
};

// The record of an Infix or an Index node.
struct ExprNodePair : ExprNode
{
    union {
        NodeLink<ExprNode> right = {nullptr}; // Infix
        NodeLink<ExprNode> index;             // Index
    };
};

// The record of a Call or a Member node.
struct ExprNodeWide : ExprNode
{
    union {
        NodeList<NodePtr<ExprNode>> args = {nullptr, 0, 0}; // Call
        NodeText member;                                    // Member
    };
};

inline NodePtr<ExprNode> ExprNode::right() const
{
    return kind == int(ExprKind::Infix) ? NodePtr<ExprNode>(static_cast<const ExprNodePair *>(this)->right) : nullptr;
}

inline NodePtr<ExprNode> ExprNode::index() const
{
    return kind == int(ExprKind::Index) ? NodePtr<ExprNode>(static_cast<const ExprNodePair *>(this)->index) : nullptr;
}

inline const NodeList<NodePtr<ExprNode>> &ExprNode::args() const
{
    static const NodeList<NodePtr<ExprNode>> none = {nullptr, 0, 0};
    return kind == int(ExprKind::Call) ? static_cast<const ExprNodeWide *>(this)->args : none;
}

inline NodeText ExprNode::member() const
{
    return kind == int(ExprKind::Member) ? static_cast<const ExprNodeWide *>(this)->member : NodeText{nullptr, 0, 0};
}

static_assert(sizeof(void *) != 8 || sizeof(ExprNode) == 24, "an expression node is a tree's most numerous record");

// An expression as written, with its position in the script and its (possibly Raw) tree.
struct Expression
{
    // A view into the script or into a text the tree's arena holds.
    NodeText text = {nullptr, 0, 0};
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
    NodeList<NodePtr<Stmt>> statements = {nullptr, 0, 0};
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
