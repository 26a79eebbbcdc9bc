/*
 * Provides the commands that check a project file: one lists the validation issues, the other
 * produces the report of the check before a launch. Both reject bad arguments first, then load the
 * catalog according to the tool options, and only then look at the project. Each hands its
 * findings to printResult with a flag that says whether the project passed, and returns what that
 * gives as the command's result.
 */
#include "toolcommand.h"

#include "env/apppaths.h"
#include "env/projectpath.h"
#include "project/precheckreport.h"
#include "project/projectvalidator.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Any severity other than Error is written as Warning.
QJsonObject issueToJson(const ValidationIssue &issue)
{
    return QJsonObject{
        {QStringLiteral("severity"),
         issue.severity == IssueSeverity::Error ? QStringLiteral("Error") : QStringLiteral("Warning")},
        {QStringLiteral("field"), issue.field},
        {QStringLiteral("message"), issue.message},
    };
}

int runValidate(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    // A word that starts with `--` is refused, so a mistyped option is reported as a usage error
    // and not looked up as a file.
    if (args.size() != 1 || args.first().isEmpty() || args.first().startsWith(QLatin1String("--")))
        return usageError(command, QStringLiteral("validate takes exactly one project file"));
    loadCatalogFor(options);

    const ValidationIssues issues = validateProjectFile(args.first());
    QJsonArray list;
    bool anyError = false;
    // The loop runs to the end even after an error, so the caller sees the full list. Warnings
    // alone still pass: two warnings leave `anyError` false, and one Error among them sets it for
    // good.
    for (const ValidationIssue &issue : issues) {
        list.append(issueToJson(issue));
        anyError = anyError || issue.severity == IssueSeverity::Error;
    }
    return printResult({{QStringLiteral("issues"), list}}, !anyError);
}

int runPrecheck(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    bool skipCorePlugin = false;
    QString pluginsDir;
    QString projectArg;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--skip-core-plugin")) {
            skipCorePlugin = true;
        } else if (arg == QLatin1String("--plugins-dir")) {
            // The bounds test must come before `at(i + 1)`, which may not be called past the end
            // of the list.
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return usageError(command, QStringLiteral("--plugins-dir needs a folder"));
            // Moving `i` on skips the folder, which the next round would otherwise take for the
            // project file.
            pluginsDir = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--"))) {
            // The known options are matched above, so whatever else starts with `--` ends here.
            return usageError(command, QStringLiteral("unknown option %1").arg(arg));
        } else if (projectArg.isEmpty() && !arg.isEmpty()) {
            // Only the first non-empty word becomes the project; a second one, or an empty one,
            // falls through to the usage error.
            projectArg = arg;
        } else {
            return usageError(command, QStringLiteral("precheck takes exactly one project file"));
        }
    }
    if (projectArg.isEmpty())
        return usageError(command, QStringLiteral("precheck takes exactly one project file"));

    loadCatalogFor(options);
    // The installation's folders are set up only when its own plug-in folder is needed; with
    // `--plugins-dir DIR` this step is skipped.
    if (pluginsDir.isEmpty()) {
        AppPaths::ensureLayout();
        pluginsDir = AppPaths::pluginsDir();
    }
    // The project path as the launcher would hold it after the operator chose this file.
    const QString projectPath = chosenProjectPath(projectArg);
    const PrecheckReport result =
        buildPrecheckReport(projectPath, pluginsDir, skipCorePlugin, AppPaths::launcherLogPath());
    // The same flag goes into the JSON and into the command's result, so the two cannot disagree.
    return printResult({{QStringLiteral("ok"), result.passed}, {QStringLiteral("report"), result.report}},
                       result.passed);
}

} // namespace

std::vector<ToolCommand> projectCommands()
{
    return {
        makeToolCommand(QStringLiteral("validate"), QStringLiteral("PROJECT.yslib"),
                        QStringLiteral("Checks a project file and its scripts as the launcher's precheck does, so that "
                                       "project authors can run it in their own CI.\n"
                                       "PROJECT.yslib: a project file.\n"
                                       "Output: {\"issues\": [{\"severity\": \"Error\" or \"Warning\", \"field\", "
                                       "\"message\"}]}; exit 1 on any error."),
                        runValidate),
        makeToolCommand(QStringLiteral("precheck"), QStringLiteral("[--skip-core-plugin] [--plugins-dir DIR] PROJECT.yslib"),
                        QStringLiteral("The launcher's precheck before a launch: the project file, its validation and "
                                       "the core plug-in.\n"
                                       "--skip-core-plugin: do not require CoreRoutines.dll.\n"
                                       "--plugins-dir DIR: look for the plug-in in DIR instead of the installation's "
                                       "plug-in folder.\n"
                                       "Output: {\"ok\": bool, \"report\": the text the operator would see, empty when "
                                       "it passed}; exit 1 when it fails."),
                        runPrecheck),
    };
}
