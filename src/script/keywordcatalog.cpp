/*
 * Holds the keyword lists of the script language and answers whether a word is a keyword and of
 * which token kind. Data flows one way: the word lists are turned into sets, the sets decide which
 * words of the fixed table count, and those words fill a hash table that lookups probe. The three
 * steps must therefore run in the order resetKeywordLists, rebuildKeywordSets,
 * rebuildKeywordKinds; a list changed later has no effect on lookups until both rebuild steps run
 * again.
 */
#include "script/keywordcatalog.h"

#include "script/token.h"

#include <algorithm>
#include <limits>

namespace {

// Which list must hold a word of the fixed keyword table for it to carry its token kind.
enum class KeywordList { ControlFlow, Type, Other };

// A row gives its word a kind only while the word is also in the list named by `list`; a listed
// word without a row never gets one.
struct FixedKeyword
{
    const char *word;
    int kind;
    KeywordList list;
};

// The only words that can ever carry a token kind, in the order the kinds are rebuilt.
const FixedKeyword kFixedKeywords[] = {
    {"if", ast::KwIf, KeywordList::ControlFlow},
    {"else", ast::KwElse, KeywordList::ControlFlow},
    {"for", ast::KwFor, KeywordList::ControlFlow},
    {"while", ast::KwWhile, KeywordList::ControlFlow},
    {"switch", ast::KwSwitch, KeywordList::ControlFlow},
    {"case", ast::KwCase, KeywordList::ControlFlow},
    {"default", ast::KwDefault, KeywordList::ControlFlow},
    {"break", ast::KwBreak, KeywordList::ControlFlow},
    {"continue", ast::KwContinue, KeywordList::ControlFlow},
    {"return", ast::KwReturn, KeywordList::ControlFlow},
    {"int", ast::KwInt, KeywordList::Type},
    {"bool", ast::KwBool, KeywordList::Type},
    {"float", ast::KwFloat, KeywordList::Type},
    {"string", ast::KwString, KeywordList::Type},
    {"char", ast::KwChar, KeywordList::Type},
    {"static", ast::KwStatic, KeywordList::Type},
    {"global", ast::KwGlobal, KeywordList::Type},
    {"function", ast::KwFunction, KeywordList::Other},
    {"include", ast::KwInclude, KeywordList::Other},
    {"import", ast::KwImport, KeywordList::Other},
};

// Comfortably more than twice the fixed table, a power of two for masking.
constexpr int kKindSlotCount = 64;

QStringList words(std::initializer_list<const char *> list)
{
    QStringList result;
    result.reserve(int(list.size()));
    for (const char *word : list)
        result << QString::fromLatin1(word);
    return result;
}

QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

KeywordCatalog &KeywordCatalog::instance()
{
    static KeywordCatalog catalog;
    return catalog;
}

KeywordLookup KeywordCatalog::keywordKind(QStringView word) const
{
    // Most words are no keyword by their length alone, which spares them the hash.
    if (m_kindSlots.isEmpty() || word.size() < m_shortestKeyword || word.size() > m_longestKeyword)
        return {};
    // The slot count is a power of two, so the mask equals a modulo: hash 130 gives slot 2. The
    // table is filled with the same QStringView hash, without which words would not be found.
    uint slot = qHash(word) & (kKindSlotCount - 1);
    // The loop ends because the fixed table has 20 words for 64 slots, so an empty slot is always
    // reached.
    for (;;) {
        const KindSlot &entry = m_kindSlots.at(int(slot));
        if (entry.word.isNull())
            return {};
        if (entry.word == word)
            return {true, entry.kind};
        slot = (slot + 1) & (kKindSlotCount - 1);
    }
}

void KeywordCatalog::resetKeywordLists()
{
    m_controlFlowKeywords = words({"if", "else", "for", "while", "switch", "case", "default", "break",
                                   "continue", "return", "end_if", "end_for", "end_switch"});
    // These words also stand in the control flow list, but being named here keeps them from
    // getting a token kind.
    m_snippetOnlyWords = words({"end_if", "end_for", "end_switch"});
    m_typeKeywords = words({"int", "bool", "float", "string", "char", "static", "global"});
    // "import" has a row in the fixed table but is not in this list, so these defaults alone give
    // it no kind.
    m_otherKeywords = words({"function", "include"});
    m_libraryNames = words({"PinBridge", "ModbusTCP", "Halcon", "OpenCV"});
    m_pluginFunctions = words({"print", "Print", "SendMessage", "QdebugFunction", "Return", "new_object"});
}

void KeywordCatalog::rebuildKeywordSets()
{
    m_controlFlowSet = toSet(m_controlFlowKeywords);
    m_typeSet = toSet(m_typeKeywords);
    m_otherSet = toSet(m_otherKeywords);
    m_librarySet = toSet(m_libraryNames);
    m_snippetOnlySet = toSet(m_snippetOnlyWords);
}

void KeywordCatalog::rebuildKeywordKinds()
{
    m_keywordKinds.clear();
    for (const FixedKeyword &keyword : kFixedKeywords) {
        const QString word = QString::fromLatin1(keyword.word);
        bool counts = false;
        switch (keyword.list) {
        case KeywordList::ControlFlow:
            counts = m_controlFlowSet.contains(word) && !m_snippetOnlySet.contains(word);
            break;
        case KeywordList::Type:
            counts = m_typeSet.contains(word);
            break;
        case KeywordList::Other:
            counts = m_otherSet.contains(word);
            break;
        }
        if (counts)
            m_keywordKinds.insert(word, keyword.kind);
    }

    // A new table starts with null words, which mark free slots for both filling and lookup.
    m_kindSlots = QVector<KindSlot>(kKindSlotCount);
    // Starting from the extremes means that with no keywords at all the length test turns away
    // every word. With "if" and "continue" present the range becomes 2 to 8.
    m_shortestKeyword = std::numeric_limits<int>::max();
    m_longestKeyword = 0;
    for (auto it = m_keywordKinds.cbegin(); it != m_keywordKinds.cend(); ++it) {
        m_shortestKeyword = std::min(m_shortestKeyword, int(it.key().size()));
        m_longestKeyword = std::max(m_longestKeyword, int(it.key().size()));
        uint slot = qHash(QStringView(it.key())) & (kKindSlotCount - 1);
        // A taken slot sends the word to the next one, wrapping from 63 to 0; the lookup follows
        // the same path.
        while (!m_kindSlots.at(int(slot)).word.isNull())
            slot = (slot + 1) & (kKindSlotCount - 1);
        m_kindSlots[int(slot)] = KindSlot{it.key(), it.value()};
    }
}
