#pragma once

#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// Keeps a test away from the real home: the per-user data folder lands in a temporary home, and the
// installation folders beside the test executable (../USER, plugins) start empty on every run.
class Sandbox
{
public:
    Sandbox()
        : m_home(std::make_unique<QTemporaryDir>())
    {
        qputenv("HOME", m_home->path().toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        QDir(userDir()).removeRecursively();
        QDir().mkpath(userDir());
        QDir().mkpath(appDir() + QStringLiteral("/plugins"));
    }

    bool isValid() const { return m_home->isValid(); }
    QString home() const { return m_home->path(); }
    static QString appDir() { return QCoreApplication::applicationDirPath(); }
    static QString userDir() { return QDir::cleanPath(appDir() + QStringLiteral("/../USER")); }

private:
    std::unique_ptr<QTemporaryDir> m_home;
};

} // namespace TestSupport
