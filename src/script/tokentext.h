#pragma once

#include <QString>
#include <QStringView>

namespace ast {

// The characters of one token: a view into the text it was read from. It neither copies nor shares
// that text, so the text must outlive the token (a parser keeps its source for as long as it runs).
class TokenText
{
public:
    TokenText() = default;
    TokenText(const QChar *data, int length) : m_data(data), m_length(length) {}
    explicit TokenText(QStringView view) : m_data(view.data()), m_length(int(view.size())) {}

    QStringView view() const { return QStringView(m_data, m_length); }
    QString toString() const { return QString(m_data, m_length); }
    int size() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    QChar at(int index) const { return m_data[index]; }

    friend bool operator==(const TokenText &text, QStringView other) { return text.view() == other; }
    friend bool operator!=(const TokenText &text, QStringView other) { return text.view() != other; }
    friend bool operator==(const TokenText &text, QLatin1String other) { return text.view() == other; }

private:
    const QChar *m_data = nullptr;
    int m_length = 0;
};

} // namespace ast
