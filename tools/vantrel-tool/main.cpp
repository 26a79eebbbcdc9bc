/*
 * Runs one command of the command-line tool and returns its exit code. main records the
 * installation and its CA file first, so that they are in place before a command runs, then
 * gathers the command table and takes the global options off the front of the arguments. What
 * remains is a command name with its own arguments, which is looked up in the table and handed to
 * that command's run function. Help goes to stdout with a clean exit, while usage errors go to
 * stderr with the usage code.
 */
#include "toolcommand.h"

#include "env/apppaths.h"
#include "update/net/updatecafile.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The order of the groups is the order of the usage list. If two commands had the same name,
// findCommand would return the earlier one.
std::vector<ToolCommand> allCommands()
{
    std::vector<ToolCommand> commands;
    for (auto group : {scriptCommands(), projectCommands(), updateCommands(), releaseCommands()})
        commands.insert(commands.end(), group.begin(), group.end());
    return commands;
}

// Matches the whole name, case included. The result points into `commands`, so the vector must
// outlive it and stay unchanged; main keeps it const for the whole run.
const ToolCommand *findCommand(const std::vector<ToolCommand> &commands, const QString &name)
{
    for (const ToolCommand &command : commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

bool isHelpWord(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h") || word == QLatin1String("help");
}

void printUsage(std::FILE *stream, const std::vector<ToolCommand> &commands)
{
    std::fprintf(stream,
                 "usage: vantrel-tool [--function-lib INI | --no-function-lib] COMMAND [ARGS]\n"
                 "       vantrel-tool help COMMAND\n"
                 "Every command prints one JSON document (the commands with --format also gcc, github or SARIF);\n"
                 "exit 0 clean, 1 failure or findings, 2 usage error or a file that cannot be read.\n"
                 "Commands:\n");
    for (const ToolCommand &command : commands)
        std::fprintf(stream, "  %s %s\n", qPrintable(command.name), qPrintable(command.usage));
}

// Prints to stderr so that stdout stays free for the JSON that callers parse.
int usageFailure(const std::vector<ToolCommand> &commands)
{
    printUsage(stderr, commands);
    return ToolUsage;
}

int printCommandHelp(const ToolCommand &command)
{
    std::fprintf(stdout, "usage: vantrel-tool %s %s\n\n%s\n", qPrintable(command.name), qPrintable(command.usage),
                 qPrintable(command.help));
    return ToolClean;
}

// `help`, `--help` and `-h` alone list the commands; with a command name they describe that command.
int runHelp(const std::vector<ToolCommand> &commands, const QStringList &args)
{
    if (args.isEmpty()) {
        printUsage(stdout, commands);
        return ToolClean;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "vantrel-tool: help takes one command name\n");
        return usageFailure(commands);
    }
    const ToolCommand *command = findCommand(commands, args.first());
    if (!command) {
        std::fprintf(stderr, "vantrel-tool: unknown command %s\n", qPrintable(args.first()));
        return usageFailure(commands);
    }
    return printCommandHelp(*command);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));
    // The installation the tool sits in, read once; its root is searched only by the commands that
    // need it (AppPaths::locateInstallation).
    const Installation installation = Installation::fromProcess();
    AppPaths::setInstallation(installation);
    setUpdateCaFile(installation.updateCaFile());

    const std::vector<ToolCommand> commands = allCommands();
    QStringList args = app.arguments().mid(1);
    ToolOptions options;
    // Global options count only before the command name: `--no-function-lib validate a.yslib` sets
    // the option and leaves `validate a.yslib`. Options after the name are left to the command.
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.first();
        // The help word stays in `args`, so that it is taken as the command name below and reaches
        // runHelp.
        if (isHelpWord(option))
            break;
        args.removeFirst();
        if (option == QLatin1String("--function-lib") && !args.isEmpty()) {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash.
            options.functionLibPath = args.takeFirst();
        } else if (option == QLatin1String("--no-function-lib")) {
            options.noFunctionLib = true;
        } else {
            std::fprintf(stderr, "vantrel-tool: unknown option %s\n", qPrintable(option));
            return usageFailure(commands);
        }
    }
    // No command at all is a usage error, whereas `help` alone prints the same list and exits
    // clean.
    if (args.isEmpty())
        return usageFailure(commands);

    const QString name = args.takeFirst();
    if (isHelpWord(name))
        return runHelp(commands, args);
    const ToolCommand *command = findCommand(commands, name);
    if (!command) {
        std::fprintf(stderr, "vantrel-tool: unknown command %s\n", qPrintable(name));
        return usageFailure(commands);
    }
    // `COMMAND --help` is the same as `help COMMAND` ("-h" stays a value: `expr -h` is an expression).
    if (args.size() == 1 && args.first() == QLatin1String("--help"))
        return printCommandHelp(*command);
    // The command's return value becomes the exit code of the process.
    return command->run(args, options);
}
