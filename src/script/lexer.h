#pragma once

#include "script/token.h"

#include <QString>
#include <QVector>

namespace ast {

// One tokenizing run over one text; words are classified through the keyword catalog.
class Lexer
{
public:
    explicit Lexer(QString source);

    // Every token, ending with one End token; on an unplaceable character an empty list and the error.
    // The tokens view the source: it must outlive them.
    QVector<Token> tokenize(QString *error = nullptr);

    // The next tokens, at most capacity, written to out; the count written. The End token comes last
    // and then the count is 0. At an unplaceable character the count is 0, failed() holds and error
    // (when given) gets the message; the tokens already handed out stay as they were.
    int readTokens(Token *out, int capacity, QString *error = nullptr);
    bool finished() const { return m_finished; }
    bool failed() const { return m_failed; }
    const QString &source() const { return m_source; }

private:
    int letterWidth(int index) const;
    int digitWidth(int index) const;
    int wordEnd(int index) const;

    QString m_source;
    int m_position = 0;
    int m_line = 1;
    int m_lineStart = 0; // index where the current line starts, so the column is position - lineStart + 1
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace ast
