#pragma once

#include "update/tasks/updatetaskprogress.h"

#include <QObject>
#include <QString>

// Carries the progress reports of background tasks to the controller: it lives and dies in the
// controller's thread, and its signal is queued to the controller's slot, so a report made on a
// worker arrives in the GUI thread as a typed call.
class TaskProgressRelay : public QObject
{
    Q_OBJECT

public:
    // The value crosses threads in a queued call: its type must be known by then.
    TaskProgressRelay() { qRegisterMetaType<UpdateTaskProgress>(); }

signals:
    void progress(const QString &taskId, const UpdateTaskProgress &progress);
};
