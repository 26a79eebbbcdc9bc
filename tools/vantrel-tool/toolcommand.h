#pragma once

#include "toolfindings.h"

#include "script/diagnostic.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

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

// A front-end diagnostic about `file` as a finding.
ToolFinding findingOfDiagnostic(const ast::Diagnostic &diagnostic, const QString &file);

// Each area contributes its commands.
std::vector<ToolCommand> scriptCommands();
std::vector<ToolCommand> projectCommands();
std::vector<ToolCommand> updateCommands();
std::vector<ToolCommand> releaseCommands(); // publish and verify-update
ToolCommand verifyUpdateCommand();
ToolCommand keygenCommand();
// verify-update's checks of an update folder after its signature: every location, hash and version,
// and that each project zip extracts and validates. `clean` is false when any finding fails.
QJsonArray checkUpdateFolderContents(const QString &folder, const QString &manifestText, bool *clean);

void printJson(const QJsonDocument &document);
// One line on standard error about a long step ("packing demo_1.0.3.zip"), only when it is a terminal:
// scripts and CI read standard output and see nothing of it.
void printProgress(const QString &step);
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
// The function library a command runs with: the one --function-lib names, else the installation's
// own, as the launcher loads it; `path` is empty when none was loaded.
struct LoadedLibrary
{
    bool ok = true;  // false only when the library named by --function-lib could not be loaded
    QString path;
    QString error;
    QJsonValue json() const;
};
// Loads it into the keyword catalog; every command that validates or reads scripts calls it first.
LoadedLibrary loadCatalogFor(const ToolOptions &options);
// Says why the library asked for could not be loaded; returns ToolUsage.
int libraryFailure(const LoadedLibrary &library);

// A registered script path joined to the folder of the project file as the user named it.
QString joinToProjectFolder(const QString &projectArg, const QString &registered);

// The help texts of the commands that report findings.
#define FORMAT_HELP                                                                                        \
    "--format F: json (the default), gcc (file:line:col: error|warning: message [code]), github "         \
    "(workflow commands ::error file=...,line=...,col=...,title=code::message) or sarif (SARIF 2.1.0).\n"
#define EXIT_HELP "Exit 0 when clean, 1 on any error finding, 2 on a usage error or a file that cannot be read."

// Collects the findings of the files of one call and prints them in the format asked.
class FindingsReport
{
public:
    FindingsReport(ToolFormat format, const LoadedLibrary &library);
    // `document` is the file's JSON document as the json format prints it; "file" and "findings" are added.
    void addFile(const QString &file, QJsonObject document, const FindingList &findings, bool ioError);
    // Prints everything; returns the exit code.
    int print() const;

private:
    ToolFormat m_format;
    QJsonValue m_library;
    QVector<QJsonObject> m_documents;
    FindingList m_findings;
    bool m_ioError = false;
};

// The `[--key PEM] ARG` of the commands that check a signature, with an empty key when none is given.
struct KeyedArgument
{
    QString key;
    QString argument;
};
// False after printing the usage (the command then exits ToolUsage). Without --key the installation's
// trusted keys are meant, so its folders are set up first.
bool parseKeyedArgument(const ToolCommand &command, const QStringList &args, KeyedArgument *parsed);
