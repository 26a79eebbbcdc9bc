#pragma once

#include <QString>
#include <QStringView>

namespace ast {

// The characters of one token: a slice of the text it was read from, which it shares rather than
// copies, so that a token costs no allocation of its own.
class TokenText
{
public:
    TokenText() = default;
    TokenText(const QString &source, int start, int length)
        : m_source(source), m_data(m_source.constData() + start), m_length(length) {}

    // A slice that does not keep its text alive: only for tokens that live shorter than their source.
    static TokenText borrowed(QStringView view) { return TokenText(view); }

    QStringView view() const { return QStringView(m_data, m_length); }
    QString toString() const { return QString(m_data, m_length); }
    int size() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    QChar at(int index) const { return m_data[index]; }

    friend bool operator==(const TokenText &text, QStringView other) { return text.view() == other; }
    friend bool operator!=(const TokenText &text, QStringView other) { return text.view() != other; }
    friend bool operator==(const TokenText &text, QLatin1String other) { return text.view() == other; }

private:
    explicit TokenText(QStringView view) : m_data(view.data()), m_length(int(view.size())) {}

    QString m_source;
    const QChar *m_data = nullptr;
    int m_length = 0;
};

} // namespace ast
