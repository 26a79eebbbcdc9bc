#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

// One finding as CI systems read it: where, how bad, which rule, what.
struct ToolFinding
{
    enum class Severity { Error, Warning };

    QString file;  // as the user named it, or joined to the project file's folder
    int line = 0;  // 0 when the finding has no place in the file
    int column = 0;
    Severity severity = Severity::Error;
    QString code;  // "YS100", "YS404"... or a project rule such as "yslib"
    QString message;

    QString severityWord() const { return severity == Severity::Error ? QStringLiteral("error") : QStringLiteral("warning"); }
};
using FindingList = QVector<ToolFinding>;

enum class ToolFormat { Json, Gcc, GitHub, Sarif };

// "json", "gcc", "github" or "sarif"; false for anything else.
bool parseToolFormat(const QString &text, ToolFormat *format);

QJsonObject findingToJson(const ToolFinding &finding);
QJsonArray findingsToJson(const FindingList &findings);
// `file:line:col: error|warning: message [code]`, as compilers and shellcheck -f gcc print it.
QString findingToGcc(const ToolFinding &finding);
// The workflow command `::error file=…,line=…,col=…,title=code::message`.
QString findingToGitHub(const ToolFinding &finding);
// A SARIF 2.1.0 log of one run of the tool.
QJsonObject findingsToSarif(const FindingList &findings);

bool hasErrors(const FindingList &findings);
