#pragma once

#include "testsupport.h"

#include "env/apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// Keeps a test away from the real home and from the folder it runs in: the per-user data folder
// lands in a temporary home, and the installation is a temporary one (bin/ with plug-ins, USER
// beside it), which AppPaths and the controllers made from now on answer from.
class Sandbox
{
public:
    // BesideExecutable: the installation is the test's own folder (<name>/bin), for a test whose
    // child programs have to find the same one; its USER folder starts empty.
    enum class Installation { Temporary, BesideExecutable };

    explicit Sandbox(Installation kind = Installation::Temporary)
        : m_home(std::make_unique<QTemporaryDir>())
    {
        qputenv("HOME", m_home->path().toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        if (kind == Installation::Temporary) {
            m_installation = std::make_unique<QTemporaryDir>();
            const QString bin = m_installation->filePath(QStringLiteral("bin"));
            QDir().mkpath(bin);
            AppPaths::setApplicationDir(QDir(bin).absolutePath());
        } else {
            QDir(userDir()).removeRecursively();
        }
        QDir().mkpath(userDir());
        QDir().mkpath(appDir() + QStringLiteral("/plugins"));
    }

    bool isValid() const { return m_home->isValid() && (!m_installation || m_installation->isValid()); }
    QString home() const { return m_home->path(); }
    static QString appDir() { return AppPaths::installation().appDir(); }
    static QString userDir() { return QDir::cleanPath(appDir() + QStringLiteral("/../USER")); }

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_installation;
};

} // namespace TestSupport
