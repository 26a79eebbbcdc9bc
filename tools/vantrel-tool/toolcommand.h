#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Exit codes shared by every command.
enum ToolExit { ToolClean = 0, ToolFindings = 1, ToolUsage = 2 };

struct ToolOptions
{
    QString functionLibPath;   // --function-lib INI
    bool noFunctionLib = false; // --no-function-lib
};

// One row of the command table: each area registers its commands with their help.
struct ToolCommand
{
    QString name;
    QString usage; // one line: arguments after the command name
    QString help;  // for `help COMMAND`: what it does, its arguments and the JSON it prints
    // Returns the exit code; prints its one JSON document through printJson().
    std::function<int(const QStringList &args, const ToolOptions &options)> run;
};

// A command whose body gets the command itself back, so that usage errors can print its usage line.
using ToolCommandBody = int (*)(const ToolCommand &command, const QStringList &args, const ToolOptions &options);
ToolCommand makeToolCommand(const QString &name, const QString &usage, const QString &help, ToolCommandBody body);

// Arguments split into options (each with its value, or "" for a flag) and positional values.
struct ParsedArgs
{
    QHash<QString, QString> options;
    QStringList positional;
    QString problem;
};
ParsedArgs parseArgs(const QStringList &args, const QStringList &valueOptions, const QStringList &flags);

// Each area contributes its commands.
std::vector<ToolCommand> scriptCommands();
std::vector<ToolCommand> projectCommands();
std::vector<ToolCommand> updateCommands();
std::vector<ToolCommand> releaseCommands(); // publish and verify-update
ToolCommand verifyUpdateCommand();

void printJson(const QJsonDocument &document);
// Prints `object` as the command's document; returns ToolClean when `clean`, else ToolFindings.
int printResult(const QJsonObject &object, bool clean);
// Prints the usage of one command to standard error; returns ToolUsage.
int usageError(const ToolCommand &command, const QString &message = QString());
// readTextFile for a file named on the command line. A pipe or device could block forever or never
// end, so anything there but a regular file is refused, with the error "not a regular file"; the
// file opened is the one asked, so nothing swapped in after a look at the name gets through.
QString readArgumentText(const QString &path, QString *error);
// The same rule for a file read as bytes: false, with the reason, when it cannot be read.
bool readArgumentBytes(const QString &path, QByteArray *bytes, QString *error);
// Loads the function library as asked by the global options (used by script and project commands).
void loadCatalogFor(const ToolOptions &options);

// The `[--key PEM] ARG` of the commands that check a signature, with an empty key when none is given.
struct KeyedArgument
{
    QString key;
    QString argument;
};
// False after printing the usage (the command then exits ToolUsage). Without --key the installation's
// trusted keys are meant, so its folders are set up first.
bool parseKeyedArgument(const ToolCommand &command, const QStringList &args, KeyedArgument *parsed);
