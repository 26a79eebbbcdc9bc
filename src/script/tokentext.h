#pragma once

#include <QString>
#include <QStringView>

namespace ast {

// The characters of one token: a slice of the text it was read from, shared rather than copied,
// so that a token costs no allocation of its own.
class TokenText
{
public:
    TokenText() = default;
    TokenText(const QString &source, int start, int length)
        : m_source(source), m_start(start), m_length(length) {}

    QStringView view() const { return QStringView(m_source).mid(m_start, m_length); }
    QString toString() const { return m_source.mid(m_start, m_length); }
    int size() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    QChar at(int index) const { return m_source.at(m_start + index); }

    friend bool operator==(const TokenText &text, QStringView other) { return text.view() == other; }
    friend bool operator!=(const TokenText &text, QStringView other) { return text.view() != other; }
    friend bool operator==(const TokenText &text, QLatin1String other) { return text.view() == other; }

private:
    QString m_source;
    int m_start = 0;
    int m_length = 0;
};

} // namespace ast
