/*
 * Keeps one trimmed, process-wide path behind a mutex; both accessors lock it and the reader gets
 * its own copy, so threads can overlap.
 */
#include "update/net/updatecafile.h"

#include <mutex>

namespace {

std::mutex &caFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &caFile()
{
    static QString path;
    return path;
}

} // namespace

void setUpdateCaFile(const QString &path)
{
    const std::lock_guard<std::mutex> lock(caFileMutex());
    caFile() = path.trimmed();
}

QString updateCaFile()
{
    const std::lock_guard<std::mutex> lock(caFileMutex());
    return caFile();
}
