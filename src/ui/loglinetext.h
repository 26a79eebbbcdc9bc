#pragma once

#include <QString>
#include <QStringList>

// A few log lines are written in Chinese, with their values in them; the file keeps them so. The
// window's log pane shows them in the interface's language (translation context "LauncherLog").
namespace LogLineText {

// One stamped line as the log announced it, in the interface's language.
QString translated(const QString &line);

QStringList templates();

} // namespace LogLineText
