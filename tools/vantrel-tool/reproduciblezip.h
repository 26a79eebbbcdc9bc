#pragma once

#include <QString>
#include <QStringList>

// Zips the content of `folder` so that the same tree always gives the same bytes: entries sorted
// by their UTF-8 path, one fixed time, fixed permissions, no owner. Top-level names in
// `leaveOut` are not packed. Links are refused: the launcher would refuse them on extraction.
bool writeReproducibleZip(const QString &folder, const QString &zipPath, const QStringList &leaveOut, QString *error);
