#pragma once

#include "update/tasks/updatetaskprogress.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QtTest>

// A report as a failed comparison prints it: "check -1 step 1" or "download 37 \"12.0 MiB\"".
inline char *toString(const UpdateTaskProgress &progress)
{
    const QString detail = progress.detail == UpdateTaskProgress::Detail::Text
                               ? QStringLiteral("\"%1\"").arg(progress.text)
                               : QStringLiteral("step %1").arg(int(progress.detail));
    return QTest::toString(
        QStringLiteral("%1 %2 %3").arg(UpdateTaskProgress::phaseKey(progress.phase)).arg(progress.percent).arg(detail));
}

namespace TestSupport {

// The task id and the report of one updateTaskProgressChanged.
inline QString progressTaskOf(const QList<QVariant> &arguments)
{
    return arguments.at(0).toString();
}

inline UpdateTaskProgress progressOf(const QList<QVariant> &arguments)
{
    return arguments.at(1).value<UpdateTaskProgress>();
}

} // namespace TestSupport
