#include "script/lexer.h"

#include "script/keywordcatalog.h"

namespace ast {

namespace {

int singleCharKind(QChar c)
{
    switch (c.unicode()) {
    case '!': return Not;
    case '%': return Percent;
    case '(': return LParen;
    case ')': return RParen;
    case '*': return Star;
    case '+': return Plus;
    case ',': return Comma;
    case '-': return Minus;
    case '.': return Dot;
    case '/': return Slash;
    case ':': return Colon;
    case ';': return Semicolon;
    case '<': return Less;
    case '=': return Assign;
    case '>': return Greater;
    case '[': return LBracket;
    case ']': return RBracket;
    case '{': return LBrace;
    case '}': return RBrace;
    default: return -1;
    }
}

int doubleCharKind(QChar first, QChar second)
{
    const char16_t a = first.unicode();
    const char16_t b = second.unicode();
    if (b == '=') {
        switch (a) {
        case '=': return Equal;
        case '!': return NotEqual;
        case '<': return LessEqual;
        case '>': return GreaterEqual;
        default: break;
        }
    }
    if (a == b) {
        switch (a) {
        case '&': return AndAnd;
        case '|': return OrOr;
        case '+': return PlusPlus;
        case '-': return MinusMinus;
        default: break;
        }
    }
    return -1;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

Lexer::Lexer(QString source)
    : m_source(std::move(source))
{
}

QChar Lexer::peek(int offset) const
{
    const int index = m_position + offset;
    return index < m_source.size() ? m_source.at(index) : QChar();
}

QChar Lexer::advance()
{
    const QChar c = m_source.at(m_position++);
    if (c == QLatin1Char('\n')) {
        ++m_line;
        m_column = 1;
    } else {
        ++m_column;
    }
    return c;
}

void Lexer::push(QVector<Token> &tokens, int kind, int start, int line, int column) const
{
    tokens.append(Token{kind, TokenText(m_source, start, m_position - start), line, column});
}

// A letter (a surrogate pair counts as one character) or '_'; width is its length in code units.
bool Lexer::isWordStart(int *width) const
{
    const QChar c = peek();
    *width = 1;
    if (isAsciiLetter(c.unicode()) || c == QLatin1Char('_'))
        return true;
    if (c.unicode() < 0x80)
        return false;
    if (c.isHighSurrogate() && peek(1).isLowSurrogate()) {
        *width = 2;
        return QChar::isLetter(QChar::surrogateToUcs4(c, peek(1)));
    }
    return c.isLetter();
}

bool Lexer::isWordPart(int *width) const
{
    return isWordStart(width) || isDigit(width);
}

// A decimal digit of any script; width as for isWordStart.
bool Lexer::isDigit(int *width) const
{
    const QChar c = peek();
    *width = 1;
    if (c.unicode() < 0x80)
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (c.isHighSurrogate() && peek(1).isLowSurrogate()) {
        *width = 2;
        return QChar::isDigit(QChar::surrogateToUcs4(c, peek(1)));
    }
    return c.isDigit();
}

// token := newline | word | number | string | char | '#' | operator; blanks and // comments between
QVector<Token> Lexer::tokenize(QString *error)
{
    QVector<Token> tokens;
    // Scripts average well over four characters per token; one early reservation avoids most regrowth.
    tokens.reserve(m_source.size() / 4 + 1);
    const int size = m_source.size();

    while (m_position < size) {
        const QChar c = m_source.at(m_position);
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t' || u == '\r') {
            advance();
            continue;
        }

        const int start = m_position;
        const int line = m_line;
        const int column = m_column;

        if (u == '\n') {
            advance();
            push(tokens, Newline, start, line, column);
            continue;
        }
        if (u == '/' && peek(1) == QLatin1Char('/')) {
            while (m_position < size && m_source.at(m_position) != QLatin1Char('\n'))
                advance();
            continue;
        }

        int width = 1;
        if (isWordStart(&width)) {
            do {
                for (int i = 0; i < width; ++i)
                    advance();
            } while (m_position < size && isWordPart(&width));
            const KeywordLookup keyword =
                KeywordCatalog::instance().keywordKind(QStringView(m_source).mid(start, m_position - start));
            push(tokens, keyword.found ? keyword.kind : Identifier, start, line, column);
            continue;
        }
        if (isDigit(&width)) {
            bool sawDot = false;
            while (m_position < size) {
                const QChar next = peek();
                if (next == QLatin1Char('.') && !sawDot) {
                    sawDot = true;
                    advance();
                } else if (isDigit(&width)) {
                    for (int i = 0; i < width; ++i)
                        advance();
                } else {
                    break;
                }
            }
            push(tokens, sawDot ? FloatLiteral : IntLiteral, start, line, column);
            continue;
        }
        if (u == '"') {
            advance();
            while (m_position < size) {
                const QChar next = advance();
                if (next == QLatin1Char('"'))
                    break;
                if (next == QLatin1Char('\\') && m_position < size)
                    advance();
            }
            push(tokens, StringLiteral, start, line, column);
            continue;
        }
        if (u == '\'') {
            advance();
            while (m_position < size) {
                if (advance() == QLatin1Char('\''))
                    break;
            }
            push(tokens, CharLiteral, start, line, column);
            continue;
        }
        if (u == '#') {
            advance();
            push(tokens, Hash, start, line, column);
            continue;
        }

        const int pair = doubleCharKind(c, peek(1));
        if (pair >= 0) {
            advance();
            advance();
            push(tokens, pair, start, line, column);
            continue;
        }
        const int single = singleCharKind(c);
        if (single >= 0) {
            advance();
            push(tokens, single, start, line, column);
            continue;
        }

        if (error) {
            const int length = (c.isHighSurrogate() && peek(1).isLowSurrogate()) ? 2 : 1;
            *error = QStringLiteral("Unknown character '%1' at %2:%3")
                         .arg(m_source.mid(start, length), QString::number(line), QString::number(column));
        }
        return {};
    }

    tokens.append(Token{End, TokenText(), m_line, m_column});
    return tokens;
}

} // namespace ast
