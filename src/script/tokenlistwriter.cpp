/*
 * Writes tokens through a raw pointer into a borrowed list; each resize may move the storage, so
 * pointer and capacity are refreshed after it.
 */
#include "script/tokenlistwriter.h"

namespace ast {

TokenListWriter::TokenListWriter(QVector<Token> &tokens, int expected)
    : m_tokens(tokens)
{
    m_tokens.resize(qMax(expected, 8));
    m_data = m_tokens.data();
    m_capacity = m_tokens.size();
}

void TokenListWriter::grow()
{
    m_tokens.resize(m_capacity * 2);
    m_data = m_tokens.data();
    m_capacity = m_tokens.size();
}

void TokenListWriter::finish()
{
    m_tokens.resize(m_count);
}

} // namespace ast
