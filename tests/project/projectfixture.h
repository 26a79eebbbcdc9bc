#pragma once

#include "project/validationissue.h"
#include "script/keywordcatalog.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

Q_DECLARE_METATYPE(ValidationIssue)

// A small project folder made for one test: the project file, its scripts and any other files.
class ProjectFolder
{
public:
    // Two registered scripts that parse, import without a cycle and declare well-named globals.
    static QByteArray baseProjectText()
    {
        return R"({
            "schemaVersion": 1,
            "project": {"name": "line-a", "displayName": "Line A", "createdAt": "2024-05-01 08:00"},
            "scripts": [
                {"id": "main", "path": "scripts/main.ys", "role": "main"},
                {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}
            ],
            "tasks": {
                "main": {"entryScriptId": "main"},
                "subs": [{"entryScriptId": "inspect", "writesGlobals": ["cam1_area"]}]
            }
        })";
    }

    static QVariantMap baseScripts()
    {
        return {
            {QStringLiteral("scripts/main.ys"), QByteArray("import \"inspect.ys\";\nglobal int cam1_count = 0\n")},
            {QStringLiteral("scripts/inspect.ys"), QByteArray("global int cam1_area = 0\n")},
        };
    }

    bool isValid() const { return dir.isValid(); }
    QString root() const { return dir.path(); }
    QString path(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QString projectPath() const { return path(QStringLiteral("line-a.yslib")); }

    // Values are file contents; a key ending in "/" makes a folder.
    bool writeFiles(const QVariantMap &files) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().endsWith(QLatin1Char('/'))) {
                if (!QDir().mkpath(path(it.key())))
                    return false;
            } else if (!TestSupport::writeFile(path(it.key()), it.value().toByteArray())) {
                return false;
            }
        }
        return true;
    }

    // The base scripts, then `files` over them.
    bool writeScripts(const QVariantMap &files = {}) const
    {
        return writeFiles(baseScripts()) && writeFiles(files);
    }

    // The base project with its top-level keys replaced by those of `patch` ("{dir}" stands for the
    // folder) and the keys in `removed` taken out.
    QByteArray projectText(const QByteArray &patch = QByteArray(), const QStringList &removed = {}) const
    {
        QJsonObject project = QJsonDocument::fromJson(baseProjectText()).object();
        if (!patch.isEmpty()) {
            QByteArray text = patch;
            text.replace("{dir}", root().toUtf8());
            const QJsonObject changes = QJsonDocument::fromJson(text).object();
            Q_ASSERT(!changes.isEmpty());
            for (auto it = changes.begin(); it != changes.end(); ++it)
                project.insert(it.key(), it.value());
        }
        for (const QString &key : removed)
            project.remove(key);
        return QJsonDocument(project).toJson();
    }

    bool writeProject(const QByteArray &text) const { return TestSupport::writeFile(projectPath(), text); }

private:
    QTemporaryDir dir;
};

// The launcher loads the shipped function library before any precheck; without it `import` is no keyword.
inline bool loadShippedFunctionLibrary()
{
    return KeywordCatalog::instance().loadFunctionLibrary(qEnvironmentVariable("VANTREL_SOURCE_DIR")
                                                          + QStringLiteral("/resources/config/FunctionLib.ini"));
}

// "E|field|message" or "W|field|message": one readable line per finding.
inline QStringList issueLines(const ValidationIssues &issues)
{
    QStringList lines;
    for (const ValidationIssue &issue : issues) {
        lines.append(QStringLiteral("%1|%2|%3")
                         .arg(issue.severity == IssueSeverity::Error ? QStringLiteral("E") : QStringLiteral("W"),
                              issue.field, issue.message));
    }
    return lines;
}
