/*
 * Checks a project file and collects its problems as a list of issues instead of stopping at the
 * first. validateProjectFile reads the text and passes it to validateProjectJson, which parses it
 * and walks its sections. An unreadable file, an unusable path or text that is not a JSON object
 * ends the check with a single finding. Otherwise the section checks append to one shared list in
 * a fixed order, followed by the findings from the scripts themselves. The project path supplies
 * the folder against which referenced paths are resolved.
 */
#include "project/projectvalidator.h"

#include "fs/textfiles.h"
#include "project/projectrules.h"
#include "script/scriptpass.h"
#include "script/scriptpath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <new>

namespace {

// Field name for findings about the project file as a whole, where no single key is to blame.
const QString YslibField = QStringLiteral("yslib");

// The message bytes are decoded as UTF-8, so this source must stay in that encoding. The texts
// passed here also appear in the table of findingtext.cpp; rewording one in just one of the two
// places leaves it untranslated.
void addError(ValidationIssues &issues, const QString &field, const char *message)
{
    issues.append(ValidationIssue{IssueSeverity::Error, field, QString::fromUtf8(message)});
}

// "Missing" strings are absent, of another type or empty; toString() gives "" for all three.
QString stringAt(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Absent objects, other types and objects without keys all come back empty; so do arrays.
QJsonObject objectAt(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// A value that is absent or not an array comes back empty, so the loops over it run zero times and
// report nothing by themselves.
QJsonArray arrayAt(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toArray();
}

// Indexes count from 0: ("scripts", 0, "id") gives "scripts[0].id". Chained arg() calls scan text
// inserted earlier as well, so a prefix must not contain a percent placeholder.
QString indexed(const char *prefix, int index, const char *suffix)
{
    return QStringLiteral("%1[%2].%3").arg(QLatin1String(prefix)).arg(index).arg(QLatin1String(suffix));
}

void checkSchemaVersion(ValidationIssues &issues, const QJsonObject &root)
{
    const QString field = QStringLiteral("schemaVersion");
    // Tests for the key rather than its value, so "schemaVersion": null is reported as
    // unsupported, not as missing.
    if (!root.contains(field)) {
        addError(issues, field, "缺少 schemaVersion");
        return;
    }
    // Only the number 1 (1.0 included) is accepted; strings, fractions and other types are not.
    const QJsonValue value = root.value(field);
    if (!value.isDouble() || value.toDouble() != 1.0)
        addError(issues, field, "不支持的 schemaVersion；期望值为 1");
}

void checkProjectSection(ValidationIssues &issues, const QJsonObject &root)
{
    const QJsonObject project = objectAt(root, "project");
    // Returning here gives one finding for a missing or empty section instead of one more for each
    // of its keys.
    if (project.isEmpty()) {
        addError(issues, QStringLiteral("project"), "缺少 project 对象");
        return;
    }
    if (stringAt(project, "name").isEmpty())
        addError(issues, QStringLiteral("project.name"), "缺少 project.name");
    if (stringAt(project, "displayName").isEmpty())
        addError(issues, QStringLiteral("project.displayName"), "缺少 project.displayName");
    if (stringAt(project, "createdAt").isEmpty())
        addError(issues, QStringLiteral("project.createdAt"), "缺少 project.createdAt");
}

void checkScriptEntries(ValidationIssues &issues, const QJsonArray &scripts, const QString &folder)
{
    for (int i = 0; i < scripts.size(); ++i) {
        // An element that is not an object becomes an empty one, so it is reported as lacking id,
        // path and role.
        const QJsonObject script = scripts.at(i).toObject();
        if (stringAt(script, "id").isEmpty())
            addError(issues, indexed("scripts", i, "id"), "缺少 script id");

        const QString pathField = indexed("scripts", i, "path");
        const QString path = stringAt(script, "path");
        // An empty path gets its own wording here, so the missing-path branch of
        // checkReferencedPath is not reached for scripts.
        if (!path.isEmpty())
            checkRegisteredScriptPath(issues, pathField, folder, path);
        else
            addError(issues, pathField, "缺少 script path");

        const QString roleField = indexed("scripts", i, "role");
        const QString role = stringAt(script, "role");
        if (role.isEmpty()) {
            // The comparison is case-sensitive: "Main" is rejected.
            addError(issues, roleField, "缺少 script role");
        } else if (role != QLatin1String("main") && role != QLatin1String("sub")
                   && role != QLatin1String("module")) {
            addError(issues, roleField, "script role 必须为 main、sub 或 module");
        }
    }
}

// scriptIds must already hold the ids of all scripts, since a task may name any of them whatever
// their order in the file.
void checkTasksSection(ValidationIssues &issues, const QJsonObject &root, const QSet<QString> &scriptIds)
{
    const QJsonObject tasks = objectAt(root, "tasks");
    if (tasks.isEmpty()) {
        addError(issues, QStringLiteral("tasks"), "缺少 tasks 对象");
        return;
    }
    const QJsonObject mainTask = objectAt(tasks, "main");
    if (mainTask.isEmpty()) {
        addError(issues, QStringLiteral("tasks.main"), "缺少 tasks.main");
    } else {
        checkEntryScriptId(issues, QStringLiteral("tasks.main.entryScriptId"),
                           stringAt(mainTask, "entryScriptId"), scriptIds);
    }
    // Reached even when tasks.main is missing, so mistakes in the sub tasks show up in the same
    // run. The subs themselves are optional.
    const QJsonArray subs = arrayAt(tasks, "subs");
    for (int i = 0; i < subs.size(); ++i) {
        const QJsonObject sub = subs.at(i).toObject();
        checkEntryScriptId(issues, indexed("tasks.subs", i, "entryScriptId"), stringAt(sub, "entryScriptId"),
                           scriptIds);
        checkWritesGlobals(issues, indexed("tasks.subs", i, "writesGlobals"), arrayAt(sub, "writesGlobals"));
    }
}

void checkHardwareSection(ValidationIssues &issues, const QJsonObject &root, const QString &folder)
{
    const QJsonObject hardware = objectAt(root, "hardware");
    // The section is optional: absent, empty or of another type, it yields no finding.
    if (hardware.isEmpty())
        return;
    const QJsonArray cameras = arrayAt(hardware, "cameras");
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject camera = cameras.at(i).toObject();
        if (stringAt(camera, "id").isEmpty())
            addError(issues, indexed("hardware.cameras", i, "id"), "缺少 camera id");
        if (stringAt(camera, "driver").isEmpty())
            addError(issues, indexed("hardware.cameras", i, "driver"), "缺少 camera driver");
        // Each key serves both to read the value and to name the field in the finding. These paths
        // may be left out, but one that is given must exist.
        for (const char *key : {"configPath", "calibPath", "roiPath"}) {
            checkReferencedPath(issues, indexed("hardware.cameras", i, key), folder, stringAt(camera, key),
                                false);
        }
    }
}

void checkModelsSection(ValidationIssues &issues, const QJsonObject &root, const QString &folder)
{
    const QJsonObject models = objectAt(root, "models");
    if (models.isEmpty())
        return;
    // The runner may be left out, whereas each entry of configs must have a configPath.
    checkReferencedPath(issues, QStringLiteral("models.runner"), folder, stringAt(models, "runner"), false);
    const QJsonArray configs = arrayAt(models, "configs");
    for (int i = 0; i < configs.size(); ++i) {
        checkReferencedPath(issues, indexed("models.configs", i, "configPath"), folder,
                            stringAt(configs.at(i).toObject(), "configPath"), true);
    }
}

// The front end's findings about the script set are filed under "scripts"; only severity and text carry over.
void appendScriptFindings(ValidationIssues &issues, const ast::ScriptAnalysisResult &result)
{
    for (const ast::Diagnostic &diagnostic : result.diagnostics) {
        // Severity 0 is an error; every other number becomes a warning.
        ValidationIssue issue{diagnostic.severity == 0 ? IssueSeverity::Error : IssueSeverity::Warning,
                              QStringLiteral("scripts"), diagnostic.message};
        issue.file = diagnostic.file;
        issue.line = diagnostic.file.isEmpty() ? 0 : diagnostic.line;
        issue.column = issue.line > 0 ? diagnostic.column : 0;
        issue.code = diagnostic.code;
        issue.related = diagnostic.related;
        issues.append(issue);
    }
}

// The scripts' own findings come last: the naming warnings, then import cycles, duplicate globals and
// the scripts whose analysis broke off, all from the one pass over the scripts.
void appendScriptSetFindings(ValidationIssues &issues, const QVector<ast::ScriptFacts> &facts)
{
    for (const ast::ScriptFacts &script : facts) {
        // A script that could not be read has no names to check. For the others, the names were
        // gathered by declaredGlobalNames during the pass over the scripts.
        if (script.read)
            checkDeclaredGlobalNames(issues, script.path, script.textFacts);
    }
    appendScriptFindings(issues, ast::importCyclesOf(facts));
    appendScriptFindings(issues, ast::duplicateGlobalsOf(facts));
    // The failures come as a bare list of diagnostics; wrapping them in a result lets them go
    // through the same conversion as the other two kinds.
    ast::ScriptAnalysisResult failures;
    failures.diagnostics = ast::analysisFailuresOf(facts);
    appendScriptFindings(issues, failures);
}

// Steps 4 to 13 of the walk: everything before the scripts' own findings.
void checkProjectFields(ValidationIssues &issues, const QJsonObject &root, const QJsonArray &scripts,
                        const QString &folder)
{
    checkSchemaVersion(issues, root);
    checkProjectSection(issues, root);

    if (scripts.isEmpty())
        addError(issues, QStringLiteral("scripts"), "scripts[] 至少包含一项");

    // Both sets are filled before the checks that use them: the ids for the tasks, the paths for
    // the search of the folder. Empty ids are left out, so an empty entryScriptId can never match
    // one.
    QSet<QString> scriptIds;
    QSet<QString> scriptPaths;
    for (const QJsonValue &element : scripts) {
        const QJsonObject script = element.toObject();
        const QString id = stringAt(script, "id");
        if (!id.isEmpty())
            scriptIds.insert(id);
        const QString scriptPath = stringAt(script, "path");
        // Stored in resolved form because checkUnregisteredScripts resolves the files it finds
        // with the same function before comparing. The raw text of the path would not be
        // comparable.
        if (!scriptPath.isEmpty())
            scriptPaths.insert(ast::resolveScriptPath(folder, scriptPath));
    }

    checkScriptEntries(issues, scripts, folder);
    checkTasksSection(issues, root, scriptIds);
    checkHardwareSection(issues, root, folder);
    checkModelsSection(issues, root, folder);

    // With no path registered, every script in the folder would be reported as unregistered,
    // burying the findings about the script list itself.
    if (!scriptPaths.isEmpty())
        checkUnregisteredScripts(issues, folder, scriptPaths);
    checkProcessGroups(issues, arrayAt(root, "processGroups"));
}

ValidationIssues validateParsedProject(const QJsonObject &root, const QString &path, const QString &folder)
{
    ValidationIssues issues;
    const QJsonArray scripts = arrayAt(root, "scripts");
    // Captures by reference, so it may run only while this call lasts. It appends to the same list
    // as the script findings below.
    const auto walk = [&] { checkProjectFields(issues, root, scripts, folder); };
    // Without scripts there is nothing to read, so the walk is called directly; it also reports
    // the empty list.
    if (scripts.isEmpty()) {
        walk();
        return issues;
    }
    // The walk runs on this thread while the pool reads the scripts; its findings still come first.
    const QVector<ast::ScriptFacts> facts = ast::readRegisteredScripts(path, scripts, declaredGlobalNames, nullptr, walk);
    // Must stay after the read: the walk has filled the list by then, which keeps the field
    // findings ahead of these.
    appendScriptSetFindings(issues, facts);
    return issues;
}

} // namespace

ValidationIssues validateProjectFile(const QString &path)
{
    const Result<QString> read = Fs::readRegularTextFile(path);
    // After a failed read this is an empty string, which is not parsed, because the error branch
    // below returns first.
    const QString text = read.valueOr(QString());
    const QString error = read.error();
    // A file of zero bytes cannot be read as a project either; its finding carries an empty reason.
    const bool zeroBytes = error.isEmpty() && text.isEmpty() && QFileInfo(path).size() == 0;
    // A file holding just spaces is not of zero bytes; it goes on to the parser and is reported
    // there as invalid JSON.
    if (!error.isEmpty() || zeroBytes) {
        return {ValidationIssue{IssueSeverity::Error, YslibField,
                                QString::fromUtf8("无法读取 yslib：%1").arg(error)}};
    }
    return validateProjectJson(text, path);
}

namespace {

// The line and column (both from 1, the column in characters) of a byte offset in UTF-8 text.
void positionAtOffset(const QByteArray &utf8, int offset, int *line, int *column)
{
    // Clamped so that an offset outside the text cannot make the loop or the slice below read
    // beyond the buffer.
    const int end = qBound(0, offset, int(utf8.size()));
    int lineStart = 0;
    *line = 1;
    for (int i = 0; i < end; ++i) {
        if (utf8.at(i) == '\n') {
            ++*line;
            lineStart = i + 1;
        }
    }
    *column = QString::fromUtf8(utf8.constData() + lineStart, end - lineStart).size() + 1;
}

ValidationIssues validateText(const QString &text, const QString &path)
{
    ValidationIssues issues;
    const QFileInfo info(path);
    // The file itself need not exist, so text can be checked before it is saved. Only a path that
    // yields no folder either, such as an empty one, is refused, as there would be nothing to
    // resolve references against.
    if (!info.exists() && info.absolutePath().isEmpty()) {
        issues.append(ValidationIssue{IssueSeverity::Error, YslibField,
                                      QString::fromUtf8("无效的 yslib 路径：%1").arg(path)});
        return issues;
    }
    const QString folder = info.absolutePath();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Well-formed JSON whose top level is an array is refused too, since the walk needs an object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        ValidationIssue issue{IssueSeverity::Error, YslibField,
                              QString::fromUtf8("JSON 无效：%1").arg(parseError.errorString())};
        // The parser reports a byte offset into the UTF-8 form, so the text is encoded the same
        // way again to locate it. With no parse error there is no position, and line and column
        // keep their defaults.
        if (parseError.error != QJsonParseError::NoError)
            positionAtOffset(text.toUtf8(), parseError.offset, &issue.line, &issue.column);
        issues.append(issue);
        return issues;
    }
    return validateParsedProject(document.object(), path, folder);
}

} // namespace

ValidationIssues validateProjectJson(const QString &text, const QString &path)
{
    // Covers parsing, the walk and the script findings. When memory runs out, unwinding frees the
    // document and the issues gathered so far, so the result holds this one finding and not a
    // partial list.
    try {
        return validateText(text, path);
    } catch (const std::bad_alloc &) {
        // A project too big for memory is a finding like any other, never the end of the launcher.
        return {ValidationIssue{IssueSeverity::Error, YslibField,
                                QStringLiteral("project validation failed: out of memory")}};
    }
}
