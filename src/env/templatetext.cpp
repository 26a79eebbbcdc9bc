#include "env/templatetext.h"

#include <QCoreApplication>

TemplateText::TemplateText(const char *context, const QVector<const char *> &templates)
    : m_context(context)
{
    for (const char *source : templates) {
        const QString text = QString::fromUtf8(source);
        const int firstValue = text.indexOf(QLatin1Char('%'));
        // escape() gives each % its backslash; each value becomes a capture, the last one greedy.
        QString expression = QRegularExpression::escape(text);
        const bool two = expression.contains(QLatin1String("\\%2"));
        expression.replace(QLatin1String("\\%1"), two ? QStringLiteral("(.*?)") : QStringLiteral("(.*)"));
        expression.replace(QLatin1String("\\%2"), QStringLiteral("(.*)"));
        m_patterns.append({source, firstValue < 0 ? text : text.left(firstValue),
                           QRegularExpression(QLatin1Char('^') + expression + QLatin1Char('$'),
                                              QRegularExpression::DotMatchesEverythingOption)});
    }
}

QString TemplateText::translated(const QString &text) const
{
    for (const Pattern &pattern : m_patterns) {
        if (!text.startsWith(pattern.prefix))
            continue;
        const QRegularExpressionMatch found = pattern.match.match(text);
        if (!found.hasMatch())
            continue;
        const QString translation = QCoreApplication::translate(m_context, pattern.source);
        // No translation (the tools, the Chinese interface): the text exactly as it was made.
        if (translation == QString::fromUtf8(pattern.source))
            return text;
        // One step for both values, so that a value holding "%2" is not filled in again.
        switch (found.lastCapturedIndex()) {
        case 0:
            return translation;
        case 1:
            return translation.arg(found.captured(1));
        default:
            return translation.arg(found.captured(1), found.captured(2));
        }
    }
    return text;
}

QStringList TemplateText::templates() const
{
    QStringList all;
    for (const Pattern &pattern : m_patterns)
        all << QString::fromUtf8(pattern.source);
    return all;
}
