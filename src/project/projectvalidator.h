#pragma once

#include "project/validationissue.h"

#include <QString>

// Checks a project file against its schema, its reference and naming rules and the cross-script
// analyses. Findings come in the order the checks ran; an empty list means the project is valid.
ValidationIssues validateProjectFile(const QString &path);
// `path` is the project file's path; only its folder is used, the file itself need not exist.
ValidationIssues validateProjectJson(const QString &text, const QString &path);
