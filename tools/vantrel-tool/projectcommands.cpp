/*
 * Checks project files from the command line, either by validation alone or with the launcher's
 * full precheck. Both commands parse their arguments with the same function, load the function
 * library once, and then go through the projects one by one. For each project, validator issues,
 * unreadable files and, with --strict, syntax errors are turned into findings. These go into one
 * FindingsReport, which prints at the end in the chosen format and supplies the exit code.
 */
#include "toolcommand.h"
#include "toolfindings.h"

#include "env/apppaths.h"
#include "project/precheckreport.h"
#include "project/projectvalidator.h"
#include "script/scriptanalysis.h"
#include "script/scriptpass.h"
#include "script/scriptpath.h"
#include "script/scriptsource.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Fills the "issues" list of validate. Place, code and related scripts are left out here;
// findingOf carries them into the findings.
QJsonObject issueToJson(const ValidationIssue &issue)
{
    return QJsonObject{
        {QStringLiteral("severity"),
         issue.severity == IssueSeverity::Error ? QStringLiteral("Error") : QStringLiteral("Warning")},
        {QStringLiteral("field"), issue.field},
        {QStringLiteral("message"), issue.message},
    };
}

// What a CI annotation needs from a validator finding: the script it is about (joined to the project
// file's folder as the user named it), its place, a code, and the scripts of an import cycle.
ToolFinding findingOf(const ValidationIssue &issue, const QString &projectArg)
{
    ToolFinding finding;
    // An issue without a script file is about the project file itself, so the finding names that
    // one as the user typed it.
    finding.file = issue.file.isEmpty() ? projectArg : joinToProjectFolder(projectArg, issue.file);
    finding.line = issue.line;
    finding.column = issue.column;
    finding.severity =
        issue.severity == IssueSeverity::Error ? ToolFinding::Severity::Error : ToolFinding::Severity::Warning;
    // The validator's own code wins. Without one, an issue that names a script becomes "naming"
    // and one that does not becomes "project".
    finding.code = !issue.code.isEmpty() ? issue.code
        : !issue.file.isEmpty()          ? QStringLiteral("naming")
                                         : QStringLiteral("project");
    // Related scripts are appended as a chain, for example "MESSAGE: a -> b -> a". Only when there
    // are none does an issue of the project file get its field in front, as in "scripts: MESSAGE",
    // because the finding has no other place to show the field; the field "yslib" is left out.
    finding.message = issue.message;
    if (!issue.related.isEmpty())
        finding.message += QStringLiteral(": ") + issue.related.join(QStringLiteral(" -> "));
    else if (issue.file.isEmpty() && issue.field != QLatin1String("yslib"))
        finding.message = issue.field + QStringLiteral(": ") + issue.message;
    return finding;
}

// --strict: the scripts that do not lex or parse, which the launcher leaves to the runtime.
FindingList syntaxFindings(const QString &projectArg)
{
    // Reads the project file afresh, since the validator's result does not carry the list of
    // scripts. Both callers run this only after readableProject has succeeded, which is why
    // `error` is not looked at.
    FindingList findings;
    QString error;
    const QString text = readArgumentText(projectArg, &error);
    // Text that is not a JSON object gives an empty object here, and so an empty scripts array
    // instead of a failure.
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
    // Scripts are opened through the absolute folder, but the findings name them relative to the
    // project path as typed, so that they match the user's own paths.
    const QString folder = QFileInfo(projectArg).absolutePath();
    for (const QString &path : ast::registeredScriptFiles(root.value(QLatin1String("scripts")).toArray())) {
        QString readError;
        // Decoded as it is read, as check-script reads a script.
        const QString source = ast::readScriptSource(ast::resolveScriptPath(folder, path), &readError);
        // Only a null text is skipped; an empty one that is not null is still parsed.
        if (source.isNull())
            continue; // the validator reports what cannot be read
        ast::ScriptUnit unit(source);
        ast::parseScript(unit);
        // The diagnostics are complete only after parseScript has returned. The source goes along
        // with each one for the making of the finding.
        for (const ast::Diagnostic &diagnostic : qAsConst(unit.diagnostics)) {
            findings.append(findingOfSyntaxDiagnostic(diagnostic, joinToProjectFolder(projectArg, path), source));
        }
    }
    return findings;
}

// The parsed arguments of either command. skipCorePlugin and pluginsDir can be set by precheck
// only, and an empty pluginsDir means that the option was not given. After a successful parse
// `projects` holds at least one name.
struct ProjectOptions
{
    ToolFormat format = ToolFormat::Json;
    bool strict = false;
    bool skipCorePlugin = false;
    QString pluginsDir;
    QStringList projects;
};

// The options both project commands share; false with the reason on a usage error.
bool parseProjectOptions(const QStringList &args, bool precheck, ProjectOptions *parsed, QString *problem)
{
    // Options and project files may come in any order, and a repeated --format or --plugins-dir
    // takes the last value. Anything that does not start with two dashes is taken as a project
    // file.
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--format") || arg == QLatin1String("--plugins-dir")) {
            // An empty value counts as missing. This lets runPrecheck read an empty pluginsDir as
            // "use the installation's folder".
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) {
                *problem = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            // The step of `i` consumes the value: in `--format gcc a.yslib` it moves from 0 to 1,
            // and the next round reads a.yslib at 2.
            const QString value = args.at(++i);
            if (arg == QLatin1String("--format") && !parseToolFormat(value, &parsed->format)) {
                *problem = QStringLiteral("unknown format %1 (json, gcc, github or sarif)").arg(value);
                return false;
            }
            if (arg == QLatin1String("--plugins-dir")) {
                if (!precheck) {
                    *problem = QStringLiteral("unknown option %1").arg(arg);
                    return false;
                }
                parsed->pluginsDir = value;
            }
        } else if (arg == QLatin1String("--strict")) {
            parsed->strict = true;
        } else if (precheck && arg == QLatin1String("--skip-core-plugin")) {
            // Under validate this option does not match here and falls through to the
            // unknown-option branch.
            parsed->skipCorePlugin = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            *problem = QStringLiteral("unknown option %1").arg(arg);
            return false;
        } else if (!arg.isEmpty()) {
            // Empty arguments are dropped, so `validate ""` ends at the check below as a call
            // without a project.
            parsed->projects << arg;
        }
    }
    if (parsed->projects.isEmpty()) {
        *problem = QStringLiteral("%1 takes one or more project files").arg(precheck ? "precheck" : "validate");
        return false;
    }
    return true;
}

// A project file that cannot be opened as a regular file is an I/O error, not a finding.
bool readableProject(const QString &path, FindingList *findings)
{
    // The test is for a null text, so a project whose text is merely empty passes and is left to
    // the validator. On failure the finding appended here is what tells the user why the file was
    // not checked.
    QString error;
    const QString text = readArgumentText(path, &error);
    if (!text.isNull())
        return true;
    ToolFinding finding;
    finding.file = path;
    finding.code = QStringLiteral("io");
    finding.message = QStringLiteral("cannot read %1: %2").arg(path, error);
    findings->append(finding);
    return false;
}

int runValidate(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    ProjectOptions parsed;
    QString problem;
    if (!parseProjectOptions(args, false, &parsed, &problem))
        return usageError(command, problem);
    // Loaded once for all projects and before the first one, so a library that fails to load ends
    // the command without a report.
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);

    FindingsReport report(parsed.format, library);
    for (const QString &project : qAsConst(parsed.projects)) {
        FindingList findings;
        QJsonArray list;
        if (readableProject(project, &findings)) {
            for (const ValidationIssue &issue : validateProjectFile(project)) {
                list.append(issueToJson(issue));
                findings.append(findingOf(issue, project));
            }
            // Syntax findings join only the findings; the "issues" list keeps to what the
            // validator reported.
            if (parsed.strict)
                findings += syntaxFindings(project);
            report.addFile(project, {{QStringLiteral("issues"), list}}, findings, false);
        } else {
            // The last argument marks the file as unreadable, which sets it apart from a project
            // that was read and has findings. Its "issues" list is empty, and the loop goes on
            // with the next project.
            report.addFile(project, {{QStringLiteral("issues"), list}}, findings, true);
        }
    }
    return report.print();
}

int runPrecheck(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    ProjectOptions parsed;
    QString problem;
    if (!parseProjectOptions(args, true, &parsed, &problem))
        return usageError(command, problem);
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
    // The search for the installation is done only when no folder was given, so precheck with
    // --plugins-dir does not start it.
    if (parsed.pluginsDir.isEmpty()) {
        AppPaths::locateInstallation();
        parsed.pluginsDir = AppPaths::pluginsDir();
    }

    FindingsReport report(parsed.format, library);
    for (const QString &project : qAsConst(parsed.projects)) {
        // The file named here is the one checked: the launcher's relocation of a stored choice into
        // its own USER folder is no business of a command line.
        const QString projectPath = QFileInfo(project).absoluteFilePath();
        // The checks use the absolute path, while the findings keep the path as typed.
        FindingList findings;
        // Built before the readability test because the unreadable case puts the report text into
        // its output as well.
        const PrecheckReport result =
            buildPrecheckReport(projectPath, parsed.pluginsDir, parsed.skipCorePlugin, AppPaths::launcherLogPath());
        if (!readableProject(project, &findings)) {
            report.addFile(project,
                           {{QStringLiteral("ok"), false}, {QStringLiteral("project"), projectPath},
                            {QStringLiteral("report"), result.report}},
                           findings, true);
            continue;
        }
        for (const ValidationIssue &issue : qAsConst(result.issues))
            findings.append(findingOf(issue, project));
        QString pluginError;
        // The plug-in check gives a plain text and not a ValidationIssue, so it is wrapped into a
        // finding here. It belongs to no script and is therefore filed under the project.
        if (!parsed.skipCorePlugin && !checkCorePluginIn(parsed.pluginsDir, &pluginError)) {
            ToolFinding finding;
            finding.file = project;
            finding.code = QStringLiteral("plugin");
            finding.message = pluginError;
            findings.append(finding);
        }
        if (parsed.strict)
            findings += syntaxFindings(project);
        // Without --strict only result.passed decides "ok". With it, a finding of error severity
        // also turns "ok" to false: a project that passed but has one such finding is reported
        // with ok false, and its report text stays as the precheck built it.
        report.addFile(project,
                       {{QStringLiteral("ok"), result.passed && !(parsed.strict && hasErrors(findings))},
                        {QStringLiteral("project"), projectPath},
                        {QStringLiteral("report"), result.report}},
                       findings, false);
    }
    return report.print();
}

} // namespace

// FORMAT_HELP and EXIT_HELP are joined to the neighbouring strings by the compiler, so they must
// stay macros that expand to string literals; a constant would not compile here. The output shapes
// described in these texts are the ones built by the addFile calls above, so the two have to
// change together.
std::vector<ToolCommand> projectCommands()
{
    return {
        makeToolCommand(QStringLiteral("validate"), QStringLiteral("[--format F] [--strict] PROJECT.yslib..."),
                        QStringLiteral("Checks project files and their scripts as the launcher's precheck does, so "
                                       "that project authors can run it in their own CI.\n"
                                       "PROJECT.yslib: one or more project files.\n"
                                       "--strict: also report scripts that do not lex or parse (YS100, YS200), which "
                                       "the launcher leaves to the runtime.\n"
                                       FORMAT_HELP
                                       "Output: for one project with json, {\"issues\": [{\"severity\": \"Error\" or "
                                       "\"Warning\", \"field\", \"message\"}], \"file\", \"functionLib\", "
                                       "\"findings\"}; several projects: {\"ok\", \"functionLib\", \"results\": "
                                       "[one such object each], \"findings\"}.\n"
                                       EXIT_HELP),
                        runValidate),
        makeToolCommand(QStringLiteral("precheck"),
                        QStringLiteral("[--format F] [--strict] [--skip-core-plugin] [--plugins-dir DIR] PROJECT.yslib..."),
                        QStringLiteral("The launcher's precheck before a launch: the project file, its validation and "
                                       "the core plug-in. The file named is the file checked.\n"
                                       "--skip-core-plugin: do not require CoreRoutines.dll.\n"
                                       "--plugins-dir DIR: look for the plug-in in DIR instead of the installation's "
                                       "plug-in folder.\n"
                                       "--strict: also report scripts that do not lex or parse.\n"
                                       FORMAT_HELP
                                       "Output: for one project with json, {\"ok\": bool, \"project\": the path checked, "
                                       "\"report\": the text the operator would see, empty when it passed, \"file\", "
                                       "\"functionLib\", \"findings\"}.\n"
                                       EXIT_HELP),
                        runPrecheck),
    };
}
