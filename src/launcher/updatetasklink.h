#pragma once

#include <QAtomicInt>
#include <QString>

#include <mutex>

class QObject;

// What a background update task shares with the controller that started it: the cancel flag and
// the way back for progress reports. Tasks hold it by shared pointer, so a worker that is still
// running when the controller goes away reads a flag that is still there, and its late reports
// are dropped instead of being queued on a destroyed object.
class UpdateTaskLink
{
public:
    explicit UpdateTaskLink(QObject *controller);

    QAtomicInt cancelRequested;

    bool isCancelled() const { return cancelRequested.loadAcquire() != 0; }
    // The flag in the form the download functions read it.
    const int *cancelFlag() const { return rawFlag(&cancelRequested); }
    static const int *rawFlag(const QAtomicInt *flag);

    // Queued call of the controller's reportUpdateTaskProgress; nothing once detached.
    void reportProgress(const QString &taskId, const QString &phase, int percent, const QString &detail);
    // Called by the controller's destructor; later reports go nowhere.
    void detach();

private:
    std::mutex m_mutex; // a plain mutex, so that ThreadSanitizer sees the hand-over too
    QObject *m_controller;
};
