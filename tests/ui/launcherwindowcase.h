#pragma once

#include "launcher/launcherservice.h"
#include "launchertestsupport.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the tests of the main window share: one installation with two projects and the English
// catalogue, and a fresh log, licence and locale before every test. A test class derives from it;
// QtTest runs the slots below for it.
class LauncherWindowCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

protected:
    static const QString kBuiltInLicenceZh;
    static const QString kBuiltInLicenceEn;

    static QString licencePath();
    static QString installedCatalogue();

    std::unique_ptr<LauncherService> makeService(const QString &project);

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    QTemporaryDir m_noUpdates;
    QString m_project;
    QString m_other;
};
