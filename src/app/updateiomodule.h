#pragma once

#include "app/updateioapi.h"

#include <QLibrary>
#include <QMutex>
#include <QString>

// The launcher's update I/O module, loaded on the first update call that needs it (from a pool
// thread, after the first frame), so that the network, archive and crypto libraries do not slow
// the window down. A module that is missing, no regular file or of another build is an error
// value; nothing is loaded from a search path.
class UpdateIoModule
{
public:
    explicit UpdateIoModule(const QString &path);
    UpdateIoModule(const UpdateIoModule &) = delete;
    UpdateIoModule &operator=(const UpdateIoModule &) = delete;

    // The calls, else null with `error` saying why; tried once, every caller gets the same answer.
    const UpdateIoApi *api(QString *error);
    QString path() const { return m_path; }

    // The module beside the launcher.
    static UpdateIoModule &shared();

private:
    QString m_path;
    QMutex m_mutex;
    bool m_tried = false;
    const UpdateIoApi *m_api = nullptr;
    QString m_error;
    QLibrary m_library;
};
