/*
 * Turns findings into the four output forms a caller can pick: JSON, gcc-style lines, GitHub
 * workflow commands and a SARIF log. parseToolFormat maps the option text to a form; the findingTo
 * functions render one finding and the findingsTo functions a whole list. They work on their
 * arguments alone, apart from findingsToSarif, which also reads the application version, so that
 * must be set before the call if the log is to carry it. hasErrors stands apart from the rendering
 * and only looks at severities.
 */
#include "toolfindings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QUrl>

namespace {

// Workflow commands end at a line feed and split their properties at ',' and ':'.
QString escapeGitHubData(QString text)
{
    // The percent sign goes first: replaced last, it would turn the %0A made for a line feed into
    // %250A. A text of 50% and a line feed becomes 50%25%0A.
    return text.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('\r'), QLatin1String("%0D"))
        .replace(QLatin1Char('\n'), QLatin1String("%0A"));
}

QString escapeGitHubProperty(const QString &text)
{
    // The colon and comma follow the data escapes, so their own percent signs are not escaped
    // again: a:b,c becomes a%3Ab%2Cc.
    return escapeGitHubData(text).replace(QLatin1Char(':'), QLatin1String("%3A")).replace(QLatin1Char(','),
                                                                                          QLatin1String("%2C"));
}

// One line for the forms that are read line by line.
QString oneLine(QString text)
{
    // CRLF is replaced before the single line feed, so a Windows line end leaves one space and no
    // carriage return.
    return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString artifactUri(const QString &file)
{
    const QString path = QDir::fromNativeSeparators(file);
    if (QDir::isAbsolutePath(path))
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // The slash is exempt, so folders stay path segments: my dir/a.txt becomes my%20dir/a.txt, a
    // relative reference.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

} // namespace

bool parseToolFormat(const QString &text, ToolFormat *format)
{
    // The match is exact and case-sensitive; on false *format keeps the value the caller gave it.
    if (text == QLatin1String("json"))
        *format = ToolFormat::Json;
    else if (text == QLatin1String("gcc"))
        *format = ToolFormat::Gcc;
    else if (text == QLatin1String("github"))
        *format = ToolFormat::GitHub;
    else if (text == QLatin1String("sarif"))
        *format = ToolFormat::Sarif;
    else
        return false;
    return true;
}

QJsonObject findingToJson(const ToolFinding &finding)
{
    return QJsonObject{{QStringLiteral("file"), finding.file},
                       {QStringLiteral("line"), finding.line},
                       {QStringLiteral("column"), finding.column},
                       {QStringLiteral("severity"), finding.severityWord()},
                       {QStringLiteral("code"), finding.code},
                       {QStringLiteral("message"), finding.message}};
}

QJsonArray findingsToJson(const FindingList &findings)
{
    QJsonArray list;
    for (const ToolFinding &finding : findings)
        list.append(findingToJson(finding));
    return list;
}

QString findingToGcc(const ToolFinding &finding)
{
    // Compilers print 1:1 for a finding about the whole file; matchers expect numbers there.
    return QStringLiteral("%1:%2:%3: %4: %5 [%6]")
        .arg(finding.file, QString::number(qMax(finding.line, 1)), QString::number(qMax(finding.column, 1)),
             finding.severityWord(), oneLine(finding.message), finding.code);
}

QString findingToGitHub(const ToolFinding &finding)
{
    QString properties = QStringLiteral("file=%1").arg(escapeGitHubProperty(finding.file));
    if (finding.line > 0)
        properties += QStringLiteral(",line=%1").arg(finding.line);
    if (finding.line > 0 && finding.column > 0)
        properties += QStringLiteral(",col=%1").arg(finding.column);
    properties += QStringLiteral(",title=%1").arg(escapeGitHubProperty(finding.code));
    // One arg() call fills all three places: the escaped texts hold sequences such as %25 and %3A,
    // which chained calls would take for place markers.
    return QStringLiteral("::%1 %2::%3").arg(finding.severityWord(), properties, escapeGitHubData(finding.message));
}

QJsonObject findingsToSarif(const FindingList &findings)
{
    QJsonArray rules;
    QSet<QString> seen;
    QJsonArray results;
    for (const ToolFinding &finding : findings) {
        // Each code becomes one rule, in order of first appearance, however many results refer to
        // it.
        if (!seen.contains(finding.code)) {
            seen.insert(finding.code);
            rules.append(QJsonObject{{QStringLiteral("id"), finding.code}});
        }
        QJsonObject physical{{QStringLiteral("artifactLocation"),
                              QJsonObject{{QStringLiteral("uri"), artifactUri(finding.file)}}}};
        // SARIF counts lines from 1, so a finding about the whole file gets no region at all.
        if (finding.line > 0) {
            QJsonObject region{{QStringLiteral("startLine"), finding.line}};
            if (finding.column > 0)
                region.insert(QStringLiteral("startColumn"), finding.column);
            physical.insert(QStringLiteral("region"), region);
        }
        results.append(QJsonObject{
            {QStringLiteral("ruleId"), finding.code},
            {QStringLiteral("level"), finding.severityWord()},
            {QStringLiteral("message"), QJsonObject{{QStringLiteral("text"), finding.message}}},
            {QStringLiteral("locations"),
             QJsonArray{QJsonObject{{QStringLiteral("physicalLocation"), physical}}}},
        });
    }
    QJsonObject driver{{QStringLiteral("name"), QStringLiteral("vantrel-tool")}, {QStringLiteral("rules"), rules}};
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty())
        driver.insert(QStringLiteral("version"), version);
    return QJsonObject{
        {QStringLiteral("$schema"), QStringLiteral("https://json.schemastore.org/sarif-2.1.0.json")},
        {QStringLiteral("version"), QStringLiteral("2.1.0")},
        {QStringLiteral("runs"),
         QJsonArray{QJsonObject{{QStringLiteral("tool"), QJsonObject{{QStringLiteral("driver"), driver}}},
                                {QStringLiteral("results"), results}}}},
    };
}

bool hasErrors(const FindingList &findings)
{
    for (const ToolFinding &finding : findings) {
        // Warnings alone, like an empty list, give false.
        if (finding.severity == ToolFinding::Severity::Error)
            return true;
    }
    return false;
}
