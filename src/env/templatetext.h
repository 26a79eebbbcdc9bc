#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

// Fixed texts that are made with their values already in them (findings, some log lines) and
// still have to reach the English interface: each text is matched against the templates it is
// made from, the template is translated in `context`, and the values go back in. A text no
// template matches, and every text while no translator knows the template, stays as it is.
class TemplateText
{
public:
    // `templates` as written where the texts are made, with %1 and %2 for their values.
    TemplateText(const char *context, const QVector<const char *> &templates);

    QString translated(const QString &text) const;
    QStringList templates() const;

private:
    struct Pattern
    {
        const char *source;
        QString prefix;           // the text before the first value: most texts are told apart by it
        QRegularExpression match; // the template with its values captured
    };

    const char *m_context;
    QVector<Pattern> m_patterns;
};
