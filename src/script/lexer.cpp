/*
 * Cuts a script into tokens that view the source text instead of copying it. tokenize calls
 * readTokens in batches until the run is finished, and Parser also calls readTokens directly;
 * position, line and line start are kept between calls, so a batch can end after any token. ASCII
 * characters are sorted by a table built at compile time, others by their Unicode class, and words
 * get their kind from the keyword catalog. An unplaceable character ends the run for good.
 */
#include "script/lexer.h"

#include "script/keywordcatalog.h"

namespace ast {

namespace {

// What an ASCII character starts, looked up in one table.
enum CharClass : unsigned char {
    // Must stay first: the table starts zero-filled, so value 0 is what an unlisted character such
    // as '$' or '@' gets.
    Invalid,
    Blank,
    LineFeed,
    Letter,
    Digit,
    Quote,
    Apostrophe,
    HashSign,
    Operator,
};

struct AsciiTable
{
    CharClass classes[128] = {};
    signed char singleKinds[128] = {};

    constexpr AsciiTable()
    {
        // The filler is -1 and not 0, because readTokens takes values from 0 up as token kinds.
        for (int c = 0; c < 128; ++c)
            singleKinds[c] = -1;
        classes[int(' ')] = classes[int('\t')] = classes[int('\r')] = Blank;
        classes[int('\n')] = LineFeed;
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] = Letter;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] = Letter;
        classes[int('_')] = Letter;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] = Digit;
        classes[int('"')] = Quote;
        classes[int('\'')] = Apostrophe;
        classes[int('#')] = HashSign;
        const char operators[] = "!%()*+,-./:;<=>[]{}&|";
        // Runs parallel to operators, entry for entry, so both must change together. '&' and '|'
        // have -1: they count in pairs, and a lone one is reported as an unknown character.
        const signed char kinds[] = {Not, Percent, LParen, RParen, Star, Plus, Comma, Minus, Dot, Slash, Colon,
                                     Semicolon, Less, Assign, Greater, LBracket, RBracket, LBrace, RBrace, -1, -1};
        for (int i = 0; operators[i]; ++i) {
            classes[int(operators[i])] = Operator;
            singleKinds[int(operators[i])] = kinds[i];
        }
    }
};

constexpr AsciiTable kAscii;

// Kind of a two-character operator, or -1. "==" is settled in the first branch, so the switch on
// doubled characters has no case for it; "+=" has no kind and is read as '+' followed by '='.
int pairKind(char16_t a, char16_t b)
{
    if (b == '=') {
        switch (a) {
        case '=': return Equal;
        case '!': return NotEqual;
        case '<': return LessEqual;
        case '>': return GreaterEqual;
        default: return -1;
        }
    }
    if (a != b)
        return -1;
    switch (a) {
    case '&': return AndAnd;
    case '|': return OrOr;
    case '+': return PlusPlus;
    case '-': return MinusMinus;
    default: return -1;
    }
}

} // namespace

// QString shares its buffer between copies, so tokens can outlive the Lexer while the caller keeps
// its own copy unchanged. Parser::classifyText relies on this with a temporary Lexer.
Lexer::Lexer(QString source)
    : m_source(std::move(source))
{
}

// Code units of the letter at index (a surrogate pair is one character), or 0 when there is none.
int Lexer::letterWidth(int index) const
{
    const QChar c = m_source.at(index);
    if (c.isHighSurrogate() && index + 1 < m_source.size() && m_source.at(index + 1).isLowSurrogate())
        return QChar::isLetter(QChar::surrogateToUcs4(c, m_source.at(index + 1))) ? 2 : 0;
    return c.isLetter() ? 1 : 0;
}

int Lexer::digitWidth(int index) const
{
    const QChar c = m_source.at(index);
    if (c.isHighSurrogate() && index + 1 < m_source.size() && m_source.at(index + 1).isLowSurrogate())
        return QChar::isDigit(QChar::surrogateToUcs4(c, m_source.at(index + 1))) ? 2 : 0;
    return c.isDigit() ? 1 : 0;
}

// End of the word that starts at index: letters, decimal digits and '_'.
int Lexer::wordEnd(int index) const
{
    const QChar *data = m_source.constData();
    const int size = m_source.size();
    while (index < size) {
        const char16_t u = data[index].unicode();
        if (u < 128) {
            const CharClass kind = kAscii.classes[u];
            if (kind != Letter && kind != Digit)
                break;
            ++index;
            continue;
        }
        int width = letterWidth(index);
        if (width == 0)
            width = digitWidth(index);
        if (width == 0)
            break;
        index += width;
    }
    return index;
}

QVector<Token> Lexer::tokenize(QString *error)
{
    QVector<Token> tokens;
    // Scripts average well over four characters per token, so the first guess rarely needs to grow.
    tokens.reserve((m_source.size() - m_position) / 4 + 2);
    constexpr int kBatch = 256;
    while (!m_finished) {
        const int used = tokens.size();
        tokens.resize(used + kBatch);
        const int count = readTokens(tokens.data() + used, kBatch, error);
        // Tokens of earlier batches are dropped as well, so the caller gets the full list or none.
        if (m_failed)
            return {};
        tokens.resize(used + count);
    }
    return tokens;
}

// token := newline | word | number | string | char | '#' | operator; blanks and // comments between
int Lexer::readTokens(Token *out, int capacity, QString *error)
{
    if (m_finished || capacity <= 0)
        return 0;
    const QChar *data = m_source.constData();
    const int size = m_source.size();
    int pos = m_position;
    int line = m_line;
    // Columns are counted from the start of the current line, so consuming a character is a plain increment.
    int lineStart = m_lineStart;
    int count = 0;

    // Call this once pos is past the token but before line and lineStart move: the text runs from
    // start to pos, and the column is counted from the current lineStart.
    auto push = [&](int kind, int start) {
        out[count++] = Token{kind, TokenText(data + start, pos - start), line, start - lineStart + 1};
    };

    while (pos < size && count < capacity) {
        // Indentation is most of a script's characters; skip it before dispatching.
        while (pos < size && data[pos].unicode() < 128 && kAscii.classes[data[pos].unicode()] == Blank)
            ++pos;
        if (pos == size)
            break;
        const int start = pos;
        const char16_t u = data[pos].unicode();
        CharClass kind = u < 128 ? kAscii.classes[u] : Invalid;
        // A character that is neither letter nor digit, such as a no-break space, stays Invalid
        // and ends in the error below.
        if (kind == Invalid && u >= 128) {
            if (letterWidth(pos) > 0)
                kind = Letter;
            else if (digitWidth(pos) > 0)
                kind = Digit;
        }

        switch (kind) {
        case Blank:
            ++pos;
            continue;
        case LineFeed:
            ++pos;
            // The line feed belongs to the line it ends, hence the push before the line is
            // counted. '\r' is a blank, so CRLF gives one Newline token too.
            push(Newline, start);
            ++line;
            lineStart = pos;
            continue;
        case Letter: {
            pos = wordEnd(pos);
            const KeywordLookup keyword = KeywordCatalog::instance().keywordKind(QStringView(data + start, pos - start));
            push(keyword.found ? keyword.kind : Identifier, start);
            continue;
        }
        case Digit: {
            // A number takes at most one dot: "1.2.3" becomes the float "1.2", a Dot and the
            // integer "3", while "5." is a float by itself. ".5" starts with the dot and so gives
            // a Dot and the integer "5".
            bool sawDot = false;
            while (pos < size) {
                const char16_t next = data[pos].unicode();
                if (next == '.' && !sawDot) {
                    sawDot = true;
                    ++pos;
                } else if (next < 128) {
                    if (kAscii.classes[next] != Digit)
                        break;
                    ++pos;
                } else {
                    const int width = digitWidth(pos);
                    if (width == 0)
                        break;
                    pos += width;
                }
            }
            push(sawDot ? FloatLiteral : IntLiteral, start);
            continue;
        }
        case Quote:
        case Apostrophe: {
            // A string ends at its quote, skipping the character after each backslash; a character
            // literal ends at the next apostrophe. Either may run to the end of the source.
            const int tokenLine = line;
            // A literal may span lines, so its start is saved before the scan moves line and
            // lineStart; push would report the line where it ends.
            const int tokenColumn = start - lineStart + 1;
            const char16_t close = u;
            ++pos;
            while (pos < size) {
                const char16_t next = data[pos++].unicode();
                if (next == close)
                    break;
                if (next == '\n') {
                    ++line;
                    lineStart = pos;
                } else if (next == '\\' && close == '"' && pos < size) {
                    // The ++pos below skips an escaped line feed, so it must be counted here.
                    // lineStart is pos + 1 because pos still stands on the line feed.
                    if (data[pos].unicode() == '\n') {
                        ++line;
                        lineStart = pos + 1;
                    }
                    ++pos;
                }
            }
            out[count++] = Token{close == '"' ? StringLiteral : CharLiteral, TokenText(data + start, pos - start),
                                 tokenLine, tokenColumn};
            continue;
        }
        case HashSign:
            ++pos;
            push(Hash, start);
            continue;
        case Operator: {
            const char16_t next = pos + 1 < size ? data[pos + 1].unicode() : 0;
            if (u == '/' && next == '/') {
                // Stops before the line feed, so a line that ends in a comment still gets its
                // Newline token.
                while (pos < size && data[pos].unicode() != '\n')
                    ++pos;
                continue;
            }
            // Pairs are tried before single characters, otherwise "<=" would come out as Less and
            // Assign. "===" gives Equal, then Assign.
            const int pair = pairKind(u, next);
            if (pair >= 0) {
                pos += 2;
                push(pair, start);
                continue;
            }
            if (kAscii.singleKinds[u] >= 0) {
                ++pos;
                push(kAscii.singleKinds[u], start);
                continue;
            }
            break;
        }
        case Invalid:
            break;
        }

        if (error) {
            const int length = (data[pos].isHighSurrogate() && pos + 1 < size && data[pos + 1].isLowSurrogate()) ? 2 : 1;
            *error = QStringLiteral("Unknown character '%1' at %2:%3")
                         .arg(m_source.mid(pos, length), QString::number(line), QString::number(pos - lineStart + 1));
        }
        m_position = pos;
        m_line = line;
        m_lineStart = lineStart;
        // Tokens this call had already written to out are not counted. Setting m_finished as well
        // makes later calls return 0 and ends loops that wait for finished(), like the one in
        // Parser::finishSource.
        m_failed = true;
        m_finished = true;
        return 0;
    }

    m_position = pos;
    m_line = line;
    m_lineStart = lineStart;
    // End needs a free slot. If the 256th token of a batch of 256 is also the last of the source,
    // the run stays unfinished and the next call delivers End alone.
    if (pos == size && count < capacity) {
        out[count++] = Token{End, TokenText(), line, pos - lineStart + 1};
        m_finished = true;
    }
    return count;
}

} // namespace ast
