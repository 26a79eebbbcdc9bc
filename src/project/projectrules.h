#pragma once

#include "project/validationissue.h"

#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QStringList>

// Reference and naming rules applied during the schema walk; each appends to the list it is given.

// True for paths that start with a slash or backslash, contain ":/", or start with a drive and separator.
bool looksAbsolutePath(const QString &path);

void checkReferencedPath(ValidationIssues &issues, const QString &field, const QString &folder,
                         const QString &path, bool required);
// A registered script: checkReferencedPath, and an existing entry that is not a regular file is an error.
void checkRegisteredScriptPath(ValidationIssues &issues, const QString &field, const QString &folder,
                               const QString &path);
void checkEntryScriptId(ValidationIssues &issues, const QString &field, const QString &id,
                        const QSet<QString> &registeredScriptIds);
void checkWritesGlobals(ValidationIssues &issues, const QString &field, const QJsonArray &names);
// `registeredScriptFiles`: the registered paths as ast::resolveScriptPath gives them.
void checkUnregisteredScripts(ValidationIssues &issues, const QString &folder,
                              const QSet<QString> &registeredScriptFiles);
void checkProcessGroups(ValidationIssues &issues, const QJsonArray &groups);
void checkGlobalNaming(ValidationIssues &issues, const QString &folder, const QJsonArray &scripts);

// The names that the declaration pattern finds in a script's raw text, in order.
QStringList declaredGlobalNames(const QString &text);
// The naming warnings for the names declared in one script, filed under its path as registered.
void checkDeclaredGlobalNames(ValidationIssues &issues, const QString &registeredPath, const QStringList &names);
