#include "toolcommand.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

std::vector<ToolCommand> allCommands()
{
    std::vector<ToolCommand> commands;
    for (auto group : {scriptCommands(), projectCommands(), updateCommands()})
        commands.insert(commands.end(), group.begin(), group.end());
    return commands;
}

int printUsage(const std::vector<ToolCommand> &commands)
{
    std::fprintf(stderr,
                 "usage: vantrel-tool [--function-lib INI | --no-function-lib] COMMAND [ARGS]\n"
                 "Every command prints one JSON document; exit 0 clean, 1 failure or findings, 2 usage error.\n"
                 "Commands:\n");
    for (const ToolCommand &command : commands)
        std::fprintf(stderr, "  %s %s\n", qPrintable(command.name), qPrintable(command.usage));
    return ToolUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));

    const std::vector<ToolCommand> commands = allCommands();
    QStringList args = app.arguments().mid(1);
    ToolOptions options;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--function-lib") && !args.isEmpty()) {
            options.functionLibPath = args.takeFirst();
        } else if (option == QLatin1String("--no-function-lib")) {
            options.noFunctionLib = true;
        } else {
            std::fprintf(stderr, "vantrel-tool: unknown option %s\n", qPrintable(option));
            return printUsage(commands);
        }
    }
    if (args.isEmpty())
        return printUsage(commands);

    const QString name = args.takeFirst();
    for (const ToolCommand &command : commands) {
        if (command.name == name)
            return command.run(args, options);
    }
    std::fprintf(stderr, "vantrel-tool: unknown command %s\n", qPrintable(name));
    return printUsage(commands);
}
