#pragma once

#include <QList>
#include <QString>

// An error fails the precheck; a warning is only reported.
enum class IssueSeverity : int { Error = 0, Warning = 1 };

// One finding of the project validator.
struct ValidationIssue
{
    IssueSeverity severity = IssueSeverity::Error;
    QString field;   // key path such as scripts[2].role, "yslib", "scripts" or a script's path
    QString message; // fixed Chinese text, never translated

    bool operator==(const ValidationIssue &other) const
    {
        return severity == other.severity && field == other.field && message == other.message;
    }
};

using ValidationIssues = QList<ValidationIssue>;
