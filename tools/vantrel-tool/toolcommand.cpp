/*
 * Holds what the command bodies share: splitting arguments, reading the files they name, printing
 * results and usage. JSON goes to standard output and usage to standard error, so a caller can
 * parse the first without filtering.
 */
#include "toolcommand.h"

#include "env/textfiles.h"

#include <QFile>

#include <cstdio>

void printJson(const QJsonDocument &document)
{
    QFile out;
    // Wraps the already open stdout; when `out` is destroyed it flushes but leaves stdout open.
    out.open(stdout, QIODevice::WriteOnly);
    out.write(document.toJson(QJsonDocument::Compact));
    out.write("\n");
}

int printResult(const QJsonObject &object, bool clean)
{
    printJson(QJsonDocument(object));
    return clean ? ToolClean : ToolFindings;
}

ToolCommand makeToolCommand(const QString &name, const QString &usage, const QString &help, ToolCommandBody body)
{
    ToolCommand command{name, usage, help, {}};
    // Copied while `run` is still empty, so the lambda holds the texts for usageError and not
    // another callable.
    const ToolCommand described = command;
    command.run = [described, body](const QStringList &args, const ToolOptions &options) {
        return body(described, args, options);
    };
    return command;
}

// Stops at the first problem. A repeated option keeps its last value.
ParsedArgs parseArgs(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    ParsedArgs parsed;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (valueOptions.contains(arg)) {
            if (i + 1 >= args.size()) {
                parsed.problem = QStringLiteral("%1 needs a value").arg(arg);
                return parsed;
            }
            // The next argument is taken as it stands, even with leading dashes: `--key
            // --reversed` makes "--reversed" the key.
            parsed.options.insert(arg, args.at(++i));
        } else if (flags.contains(arg)) {
            parsed.options.insert(arg, QString());
        } else if (arg.startsWith(QLatin1String("--"))) {
            parsed.problem = QStringLiteral("unknown option %1").arg(arg);
            return parsed;
        } else {
            parsed.positional << arg;
        }
    }
    return parsed;
}

int usageError(const ToolCommand &command, const QString &message)
{
    if (!message.isEmpty())
        std::fprintf(stderr, "vantrel-tool: %s\n", qPrintable(message));
    std::fprintf(stderr, "usage: vantrel-tool %s %s\n", qPrintable(command.name), qPrintable(command.usage));
    return ToolUsage;
}

QString readArgumentText(const QString &path, QString *error)
{
    // An empty name opens nothing that could block; QFile refuses it in its own words.
    return path.isEmpty() ? readTextFile(path, error) : readRegularTextFile(path, error);
}

bool readArgumentBytes(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file;
    if (path.isEmpty()) {
        // As in readArgumentText: the open fails, and QFile says why.
        file.open(QIODevice::ReadOnly);
        *error = file.errorString();
        return false;
    }
    const RegularOpen opened = openRegularFile(file, path, QIODevice::ReadOnly, error);
    // For Failed, the reason set by openRegularFile is kept.
    if (opened == RegularOpen::NotRegular)
        *error = QStringLiteral("not a regular file");
    if (opened != RegularOpen::Ok)
        return false;
    *bytes = file.readAll();
    return true;
}
