#include "script/parser.h"

#include "script/lexer.h"
#include "script/parsersupport.h"
#include "script/wordcache.h"

#include <algorithm>

// Reading a whole script: tokens pulled from the lexer in chunks and given back, the budget of what
// a parse holds, and the check that drops each statement once it has been looked at.
namespace ast {

namespace {

// What a parse may hold besides its source: token chunks, the arena's blocks and the texts and
// lists its tree keeps on the heap, counted as they are taken. A check that drops each statement
// holds only the statements still open, so any script of flat shape fits; a whole tree of a dense
// script of 16 MB does not, and is refused instead of growing without bound.
constexpr qint64 kBudgetBytes = 320 * 1024 * 1024;

// What the heap holds for a string of that many characters: the header, the characters and the
// terminating null, rounded to the allocator's granule.
qint64 stringHeapBytes(qsizetype size)
{
    return (qint64(sizeof(QChar)) * (qint64(size) + 1) + 24 + 16 + 15) & ~qint64(15);
}

const Token &endToken()
{
    static const Token token;
    return token;
}

} // namespace

// Reads one more chunk of tokens, from the given list or from the lexer; false when there are none.
bool Parser::readChunk() const
{
    if (!m_lexer) {
        // The given list is read in place.
        if (m_available >= m_given.size())
            return false;
        if ((m_available & (kChunkSize - 1)) == 0)
            m_chunks.push_back(m_given.constData() + m_available);
        m_available = int(std::min<qsizetype>(m_given.size(), (m_available | (kChunkSize - 1)) + 1));
        return true;
    }
    if (m_lexer->finished())
        return false;
    if (m_budget > 0 && heldBytes() > m_budget) {
        m_tooLarge = true;
        return false;
    }
    const int offset = m_available & (kChunkSize - 1);
    if (offset == 0) {
        // A chunk given back earlier is taken again, so a long script does not map fresh pages for every chunk.
        if (!m_spareChunk) {
            m_spareChunk.reset(new Token[kChunkSize]);
            m_chunkBytes += qint64(sizeof(Token)) * kChunkSize;
        }
        m_lexedChunks.push_back(std::move(m_spareChunk));
        m_chunks.push_back(m_lexedChunks.back().get());
    }
    Token *out = m_lexedChunks.back().get() + offset;
    const int count = m_lexer->readTokens(out, kChunkSize - offset, &m_lexerError);
    m_available += count;
    return count > 0;
}

bool Parser::readUpTo(int index) const
{
    while (index >= m_available) {
        if (!readChunk())
            return false;
    }
    return true;
}

// Tokens before index are never looked at again: give back the lexed chunks that hold only those.
// Chunks are given back in order, so each is looked at once however often this runs.
void Parser::releaseTokensBefore(int index)
{
    const size_t keep = std::min(size_t(std::max(0, index - 1) >> kChunkBits), m_lexedChunks.size());
    for (; m_releasedChunks < keep; ++m_releasedChunks) {
        std::unique_ptr<Token[]> &chunk = m_lexedChunks[m_releasedChunks];
        if (!m_spareChunk) {
            m_spareChunk = std::move(chunk);
        } else {
            chunk.reset();
            m_chunkBytes -= qint64(sizeof(Token)) * kChunkSize;
        }
        m_chunks[m_releasedChunks] = nullptr;
    }
}

const Token &Parser::lastToken() const
{
    if (m_available > 0 && tokenAt(m_available - 1).kind == End)
        return tokenAt(m_available - 1);
    return endToken();
}

const Token &Parser::limitToken() const
{
    return endToken();
}

std::shared_ptr<Program> Parser::parseSource(const QString &source, QString *error, SourceFailure *failure)
{
    return readSource(source, nullptr, error, failure);
}

bool Parser::checkSource(const QString &source, const StatementVisitor &visit, QString *error, SourceFailure *failure)
{
    return readSource(source, &visit, error, failure) != nullptr;
}

std::shared_ptr<Program> Parser::readSource(const QString &source, const StatementVisitor *visit, QString *error,
                                            SourceFailure *failure)
{
    Parser parser{QVector<Token>()};
    // The program holds the source, and its tree views names and literals there.
    parser.m_lexer.reset(new Lexer(*parser.m_nodes->make<QString>(source)));
    parser.m_textsOutliveTree = true;
    parser.m_budget = kBudgetBytes;
    parser.m_visit = visit;
    QString parseError;
    auto program = parser.parseProgram(&parseError);
    if (failure)
        *failure = SourceFailure::None;
    if (!parser.finishSource(error, failure))
        return nullptr;
    if (!program) {
        setError(error, parseError);
        if (failure)
            *failure = SourceFailure::Syntax;
    }
    return program;
}

// After a parse over the lexer: a lexer error anywhere in the script is the script's error, as if
// it had been tokenized first; then a script that outgrew the budget. False for either.
bool Parser::finishSource(QString *error, SourceFailure *failure)
{
    if (!m_lexer->finished()) {
        std::unique_ptr<Token[]> scratch(new Token[kChunkSize]);
        while (!m_lexer->finished())
            m_lexer->readTokens(scratch.get(), kChunkSize, &m_lexerError);
    }
    if (m_lexer->failed()) {
        if (failure)
            *failure = SourceFailure::Lexer;
        setError(error, m_lexerError);
        return false;
    }
    if (m_tooLarge) {
        if (failure)
            *failure = SourceFailure::TooLarge;
        setError(error, QStringLiteral("script too large to analyse: %1")
                               .arg(QStringLiteral("%1 characters").arg(m_lexer->source().size())));
        return false;
    }
    return true;
}

// Counts the bytes of a text the tree keeps, against the budget; a word the cache shares costs nothing more.
QString Parser::keptText(const QString &text)
{
    if (text.isDetached())
        m_heapBytes += stringHeapBytes(text.size());
    return text;
}

QString Parser::keptWord(QStringView word)
{
    return keptText(WordCache::get(word));
}

// A text the tree views, held by the arena (its characters on the heap, counted).
const QString &Parser::heldString(const QString &text)
{
    m_heapBytes += stringHeapBytes(text.size());
    return *m_nodes->make<QString>(text);
}

qint64 Parser::heldBytes() const
{
    const qint64 lists = qint64(sizeof(NodePtr<Stmt>)) * qint64(m_gatheredStatements.capacity() + m_gatheredArgs.capacity()
                                                                  + m_programLists)
        + qint64(sizeof(int)) * qint64(m_relativeLines.capacity() + m_relativeColumns.capacity())
        + qint64(sizeof(void *)) * qint64(m_chunks.capacity() + m_lexedChunks.capacity());
    return m_chunkBytes + qint64(m_nodes->bytesReserved()) + m_heapBytes + lists;
}

// In a check, what a finished statement made is dropped once it has been looked at.
Parser::CheckMark Parser::checkMark()
{
    // A parse that keeps its tree never drops anything, and its runs stay as they are.
    return m_visit ? CheckMark{m_nodes->mark(), m_heapBytes} : CheckMark{};
}

void Parser::dropSince(const CheckMark &mark)
{
    m_nodes->rewind(mark.arena);
    m_heapBytes = mark.heapBytes;
    releaseTokensBefore(m_position);
}

} // namespace ast
