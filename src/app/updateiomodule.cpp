/*
 * Loads a shared library on demand and hands out its table of function pointers. The first api()
 * call checks the file, resolves the entry symbol and compares versions. The outcome, table or
 * error text, stays in the members, and later calls only read it back under the same mutex.
 */
#include "app/updateiomodule.h"

#include "fs/regularfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>

UpdateIoModule::UpdateIoModule(const QString &path)
    : m_path(path)
{
}

const UpdateIoApi *UpdateIoModule::api(QString *error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_tried) {
        // Set before the attempt, so a failure is final too: a module put in place later is not
        // noticed by this object.
        m_tried = true;
        const QFileInfo info(m_path);
        const Fs::EntryKind kind = Fs::entryKindAt(m_path);
        if (kind != Fs::EntryKind::Regular) {
            m_error = QStringLiteral("update module %1 not loaded: %2")
                          .arg(m_path, kind == Fs::EntryKind::Other ? QStringLiteral("not a regular file") : QStringLiteral("missing"));
        } else {
            m_library.setFileName(info.absoluteFilePath());
            const auto entry = reinterpret_cast<UpdateIoEntry>(m_library.resolve(VANTREL_UPDATE_IO_ENTRY));
            const UpdateIoApi *api = entry ? entry() : nullptr;
            if (!entry) {
                m_error = QStringLiteral("update module %1 not loaded: %2").arg(m_path, m_library.errorString());
            } else if (!api || api->version != UpdateIoApi::kVersion) {
                m_error = QStringLiteral("update module %1 not loaded: built for another launcher").arg(m_path);
            } else {
                // The table lives inside the library, which stays loaded: QLibrary's destructor
                // does not unload it.
                m_api = api;
            }
        }
    }
    if (!m_api && error)
        *error = m_error;
    return m_api;
}

UpdateIoModule &UpdateIoModule::shared()
{
    static UpdateIoModule module(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                 + QStringLiteral(VANTREL_UPDATE_IO_MODULE));
    return module;
}
