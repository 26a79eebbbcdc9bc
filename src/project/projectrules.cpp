#include "project/projectrules.h"

#include "fs/pathrules.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "script/scriptpass.h"
#include "script/scriptpath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

namespace {

// `{camId}_{metric}`: letters and digits, one underscore, then letters, digits and underscores.
const QRegularExpression &nameRule()
{
    // "cam1_width_max" matches; "width" has no underscore and "cam1_" has nothing after it, so
    // both fail. The static keeps the compiled pattern for later calls.
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9]+_[A-Za-z0-9_]+$"));
    return rule;
}

// Scanned on raw text on purpose: declarations in comments and strings count too.
const QRegularExpression &declarationPattern()
{
    // Group 1 is the variable name: "global int cam1_w = 0" yields "cam1_w".
    static const QRegularExpression pattern(
        QStringLiteral("\\bglobal\\s+(?:int|bool|float|string|char)\\s+([A-Za-z_][A-Za-z0-9_]*)"));
    return pattern;
}

void add(ValidationIssues &issues, IssueSeverity severity, const QString &field, const QString &message)
{
    issues.append(ValidationIssue{severity, field, message});
}

} // namespace

bool looksAbsolutePath(const QString &path)
{
    // A registered path must also not name a scheme or a resource (http://x, qrc:/x).
    return PathRules::isAbsolutePath(path) || path.contains(QLatin1String(":/"));
}

void checkReferencedPath(ValidationIssues &issues, const QString &field, const QString &folder,
                         const QString &path, bool required)
{
    if (path.isEmpty()) {
        if (required)
            add(issues, IssueSeverity::Error, field, QString::fromUtf8("缺少 path"));
        return;
    }
    if (looksAbsolutePath(path)) {
        add(issues, IssueSeverity::Warning, field,
            QString::fromUtf8("path 疑似绝对路径；请使用相对 yslib 目录的路径"));
    }
    // Found as the runtime finds it, the one way every reader of the project resolves a path.
    if (!QFileInfo::exists(ast::resolveScriptPath(folder, path)))
        add(issues, IssueSeverity::Error, field, QString::fromUtf8("引用的文件不存在：%1").arg(path));
}

void checkRegisteredScriptPath(ValidationIssues &issues, const QString &field, const QString &folder,
                               const QString &path)
{
    const int before = issues.size();
    checkReferencedPath(issues, field, folder, path, true);
    for (int i = before; i < issues.size(); ++i) {
        if (issues.at(i).severity == IssueSeverity::Error)
            return;
    }
    // A pipe, a device or a folder is never read as a script: the analyses would skip it in silence
    // and the runtime would block on it or fail.
    if (Fs::entryKindAt(ast::resolveScriptPath(folder, path)) != Fs::EntryKind::Regular)
        add(issues, IssueSeverity::Error, field, QString::fromUtf8("登记的脚本不是普通文件：%1").arg(path));
}

// `registeredScriptIds` must already hold the ids of the whole scripts[] list, or a valid
// reference would be reported as unregistered.
void checkEntryScriptId(ValidationIssues &issues, const QString &field, const QString &id,
                        const QSet<QString> &registeredScriptIds)
{
    if (id.isEmpty()) {
        add(issues, IssueSeverity::Error, field, QString::fromUtf8("缺少 entryScriptId"));
    } else if (!registeredScriptIds.contains(id)) {
        add(issues, IssueSeverity::Error, field,
            QString::fromUtf8("entryScriptId '%1' 未在 scripts[] 中登记").arg(id));
    }
}

void checkWritesGlobals(ValidationIssues &issues, const QString &field, const QJsonArray &names)
{
    for (const QJsonValue &value : names) {
        // Entries that are not strings are passed over without a finding.
        if (!value.isString())
            continue;
        const QString name = value.toString();
        if (!nameRule().match(name).hasMatch()) {
            add(issues, IssueSeverity::Warning, field,
                QString::fromUtf8("writesGlobals 项 '%1' 不符合 {camId}_{metric} 命名").arg(name));
        }
    }
}

void checkUnregisteredScripts(ValidationIssues &issues, const QString &folder,
                              const QSet<QString> &registeredScriptFiles)
{
    const QDir root(folder);
    const QStringList scriptFilter{QStringLiteral("*.ys")};
    // Depth first with an explicit stack, names sorted so the findings come in a stable order;
    // linked folders are not entered, which also keeps link loops out.
    QStringList pending{root.absolutePath()};
    while (!pending.isEmpty()) {
        const QDir dir(pending.takeLast());
        const QFileInfoList files = dir.entryInfoList(scriptFilter, QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            const QString relative = QDir::cleanPath(root.relativeFilePath(file.filePath()));
            if (!registeredScriptFiles.contains(ast::resolveScriptPath(folder, relative))) {
                add(issues, IssueSeverity::Warning, QStringLiteral("scripts"),
                    QString::fromUtf8("磁盘上的脚本未登记到 scripts[]：%1").arg(relative));
            }
        }
        const QFileInfoList subfolders =
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
        for (const QFileInfo &subfolder : subfolders)
            pending.append(subfolder.filePath());
    }
}

void checkProcessGroups(ValidationIssues &issues, const QJsonArray &groups)
{
    for (int i = 0; i < groups.size(); ++i) {
        // The key's presence is enough, whatever its value. An entry that is not an object turns
        // into an empty one and gives no finding.
        if (groups.at(i).toObject().contains(QLatin1String("aggregate"))) {
            add(issues, IssueSeverity::Warning, QStringLiteral("processGroups[%1]").arg(i),
                QString::fromUtf8("不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本"));
        }
    }
}

QStringList declaredGlobalNames(const QString &text)
{
    QStringList names;
    // A plain substring search spares the regular expression on scripts that cannot contain a
    // declaration.
    if (!text.contains(QLatin1String("global")))
        return names;
    QRegularExpressionMatchIterator matches = declarationPattern().globalMatch(text);
    while (matches.hasNext())
        names << matches.next().captured(1);
    return names;
}

void checkDeclaredGlobalNames(ValidationIssues &issues, const QString &registeredPath, const QStringList &names)
{
    for (const QString &name : names) {
        if (!nameRule().match(name).hasMatch()) {
            add(issues, IssueSeverity::Warning, registeredPath,
                QString::fromUtf8("global 变量 '%1' 不符合 {camId}_{metric} 命名").arg(name));
            issues.last().file = registeredPath;
        }
    }
}

void checkGlobalNaming(ValidationIssues &issues, const QString &folder, const QJsonArray &scripts)
{
    for (const QString &path : ast::registeredScriptFiles(scripts)) {
        // A script that is missing, unreadable or not a regular file is skipped.
        const Result<QString> text = Fs::readRegularTextFile(ast::resolveScriptPath(folder, path));
        if (text)
            checkDeclaredGlobalNames(issues, path, declaredGlobalNames(*text));
    }
}
