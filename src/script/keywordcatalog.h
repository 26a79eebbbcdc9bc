#pragma once

#include "script/functionrecord.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

// Answer of a keyword lookup: kind is an ast::TokenKind value when found.
struct KeywordLookup
{
    bool found = false;
    int kind = 0;
};

// The process-wide keyword lists of the script language and the functions of the library file.
// Filled once at start-up, read-only afterwards.
class KeywordCatalog
{
public:
    static KeywordCatalog &instance();

    // Reads the library file; false (and the reader's error) when it cannot be read.
    bool loadFunctionLibrary(const QString &path, QString *errorOut = nullptr);

    KeywordLookup keywordKind(QStringView word) const;

    const QString &libraryPath() const { return m_libraryPath; }
    const QVector<FunctionRecord> &functionRecords() const { return m_functionRecords; }
    const QStringList &functionLines() const { return m_functionLines; }
    const QStringList &functionNames() const { return m_functionNames; }
    const QStringList &functionIds() const { return m_functionIds; }
    const QStringList &functionSignatures() const { return m_functionSignatures; }
    const QStringList &controlFlowKeywords() const { return m_controlFlowKeywords; }
    const QStringList &snippetOnlyWords() const { return m_snippetOnlyWords; }
    const QStringList &typeKeywords() const { return m_typeKeywords; }
    const QStringList &otherKeywords() const { return m_otherKeywords; }
    const QStringList &libraryNames() const { return m_libraryNames; }
    const QStringList &pluginFunctions() const { return m_pluginFunctions; }
    const QHash<QString, int> &functionIndex() const { return m_functionIndex; }
    const QHash<QString, int> &keywordKinds() const { return m_keywordKinds; }

    static bool isFunctionLine(const QString &line);
    static QStringList splitListValue(const QString &value);
    static FunctionRecord functionRecordFromLine(const QString &line);

private:
    KeywordCatalog() = default;

    void resetKeywordLists();
    void parseCategorySections(const QStringList &lines);
    void applyListEntry(const QString &section, const QString &key, const QString &value);
    void parseFunctionLine(const QString &line);
    void rebuildKeywordSets();
    void rebuildKeywordKinds();

    QString m_libraryPath;
    QVector<FunctionRecord> m_functionRecords;
    QStringList m_functionLines;
    QStringList m_functionNames;
    QStringList m_functionIds;
    QStringList m_functionSignatures;
    QStringList m_controlFlowKeywords;
    QStringList m_snippetOnlyWords;
    QStringList m_typeKeywords;
    QStringList m_otherKeywords;
    QStringList m_libraryNames;
    QStringList m_pluginFunctions;
    QHash<QString, int> m_functionIndex;
    QSet<QString> m_controlFlowSet;
    QSet<QString> m_typeSet;
    QSet<QString> m_otherSet;
    QSet<QString> m_librarySet;
    QSet<QString> m_snippetOnlySet;
    QHash<QString, int> m_keywordKinds;
    // keywordKinds again as an open-addressing table, so the lexer looks words up without copying them.
    struct KindSlot
    {
        QString word;
        int kind = 0;
    };
    QVector<KindSlot> m_kindSlots;
    int m_shortestKeyword = 0;
    int m_longestKeyword = 0;
};
