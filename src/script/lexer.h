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
    QVector<Token> tokenize(QString *error = nullptr);

private:
    int letterWidth(int index) const;
    int digitWidth(int index) const;
    int wordEnd(int index) const;

    QString m_source;
    int m_position = 0;
    int m_line = 1;
    int m_column = 1;
};

} // namespace ast
