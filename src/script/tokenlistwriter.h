#pragma once

#include "script/token.h"

#include <QVector>

namespace ast {

// Fills a token list without the checks of QVector::append on every token: the list is sized ahead,
// grown by doubling when a guess was short, and cut to length at the end.
class TokenListWriter
{
public:
    TokenListWriter(QVector<Token> &tokens, int expected);
    TokenListWriter(const TokenListWriter &) = delete;
    TokenListWriter &operator=(const TokenListWriter &) = delete;

    void append(Token &&token)
    {
        if (m_count == m_capacity)
            grow();
        m_data[m_count++] = std::move(token);
    }
    // Cuts the list to the tokens appended; call once, at the end.
    void finish();

private:
    void grow();

    QVector<Token> &m_tokens;
    Token *m_data = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

} // namespace ast
