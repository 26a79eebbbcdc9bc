#pragma once

#include "updateflowfixture.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

// What the tests of the update check share: one installation with its server, the demo project at
// 1.0.2 and the components at 1.4.0 before every test, and the placeholders of their tables.
// A test class derives from it; QtTest runs the slots below for it.
class UpdateCheckCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

protected:
    // Component records used across the tables.
    static constexpr char kRuntime150[] =
        R"({"runtime":{"version":"1.5.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})";

    // A project record for the demo project with its zip in the offline folder.
    static QJsonObject demoRecord(const QString &version, const QString &zip = QStringLiteral("demo_1.0.3.zip"));

    QString expand(QString text) const;

    UpdateFlow::FlowInstallation m_install;
    QString m_project;
};
