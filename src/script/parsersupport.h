#pragma once

#include "script/token.h"

#include "script/syntaxtree.h"

#include <QString>

#include <vector>

// Stop tests of Parser::collectTokenText and the writing of error texts, shared by the parser's files.
namespace ast {

inline bool stopAtStatementEnd(const Token &token)
{
    return token.kind == Newline || token.kind == RBrace || token.kind == Semicolon;
}
inline bool stopAtGreater(const Token &token) { return token.kind == Greater; }
inline bool stopAtRParen(const Token &token) { return token.kind == RParen; }
inline bool stopAtRBracket(const Token &token) { return token.kind == RBracket; }
inline bool stopAtSemicolon(const Token &token) { return token.kind == Semicolon; }
inline bool stopAtColon(const Token &token) { return token.kind == Colon; }

inline void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// "message (at line:column)"
inline void writeError(QString *error, const QString &message, int line, int column)
{
    setError(error, QStringLiteral("%1 (at %2:%3)").arg(message, QString::number(line), QString::number(column)));
}

// The items of one list gathered on a stack that nested lists share, then copied once into the
// arena at their exact size, so that a tree keeps no half-used storage of grown lists.
template <typename T>
class ListGatherer
{
public:
    explicit ListGatherer(std::vector<T> &stack) : m_stack(stack), m_mark(stack.size()) {}
    ~ListGatherer() { m_stack.resize(m_mark); }
    ListGatherer(const ListGatherer &) = delete;
    ListGatherer &operator=(const ListGatherer &) = delete;

    void push_back(const T &value) { m_stack.push_back(value); }
    NodeList<T> finish(NodeArena &arena)
    {
        const NodeList<T> list = NodeList<T>::of(arena, m_stack.data() + m_mark, m_stack.size() - m_mark);
        m_stack.resize(m_mark);
        return list;
    }

private:
    std::vector<T> &m_stack;
    std::size_t m_mark;
};

} // namespace ast
