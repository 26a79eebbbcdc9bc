#pragma once

#include <QString>

class Installation;

// Versions of what is installed, read anew on every call; empty means "not there".

// Trimmed, a leading v or V removed.
QString normalizeVersion(const QString &text);
// -1, 0 or 1; dotted parts compared as integers, missing or non-numeric parts counting as 0.
int compareVersions(const QString &a, const QString &b);
bool isZeroVersion(const QString &text);
// Whether the text, normalised, is dotted numbers ("1.2", "v1.0.3"). An empty or partly
// non-numeric version is no version an update may be measured by: it is never newer than anything.
bool isNumericVersion(const QString &text);

// String member of config/release_version.json in the application folder.
QString releaseConfigValue(const Installation &installation, const QString &key);

QString installedRuntimeVersion(const Installation &installation);
QString launcherVersion(const Installation &installation);
QString installedEditorVersion(const Installation &installation);
QString installedPythonToolsVersion(const Installation &installation);
// "runtime", "launcher", "editor" or "pythonTools", letter case ignored.
QString installedVersionFor(const Installation &installation, const QString &componentKey);

QString projectFileVersion(const QString &projectFilePath);
QString currentProjectVersion(const QString &projectFilePath);
QString installedVersionMarkerPath(const QString &projectFilePath);
// Records `version` in the project file (project.version) and in the marker beside it; true when
// the marker was written. A project file that is not valid UTF-8 is left as it is. `note`
// receives what was left undone and why, for the log; empty when everything was written.
bool writeProjectVersion(const QString &projectFilePath, const QString &version, QString *note = nullptr);

// The one-line summary the window shows.
QString versionSummary(const Installation &installation);
