#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// An error fails the precheck; a warning is only reported.
enum class IssueSeverity : int { Error = 0, Warning = 1 };

// One finding of the project validator.
struct ValidationIssue
{
    IssueSeverity severity = IssueSeverity::Error;
    QString field;   // key path such as scripts[2].role, "yslib", "scripts" or a script's path
    QString message; // fixed Chinese text, never translated
    // Where it was found, for tools: the script as registered (empty: the project file itself), the
    // line and column there (0 when unknown), the front end's code, and an import cycle's scripts.
    QString file{};
    int line = 0;
    int column = 0;
    QString code{};
    QStringList related{};

    bool operator==(const ValidationIssue &other) const
    {
        return severity == other.severity && field == other.field && message == other.message;
    }
};

using ValidationIssues = QList<ValidationIssue>;
