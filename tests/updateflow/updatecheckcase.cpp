/*
 * Prepares the state each update-check test starts from and turns placeholders in table text into
 * the values of the current run. The server is started once, while init() rebuilds the
 * installation and the project before every test.
 */
#include "updatecheckcase.h"

#include "env/apppaths.h"

#include <QtTest>

using namespace UpdateFlow;

QJsonObject UpdateCheckCase::demoRecord(const QString &version, const QString &zip)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("demo")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("zipUrl"), zip},
                       {QStringLiteral("zipSha256"), QStringLiteral("ab")}};
}

void UpdateCheckCase::initTestCase()
{
    QString error;
    QVERIFY2(m_install.setUp(&error), qPrintable(error));
}

void UpdateCheckCase::init()
{
    m_install.reset();
    // Must follow reset(), which deletes the config and user folders that the versions and the
    // project are written to.
    m_project = FlowInstallation::writeStartingPoint();
    QVERIFY(AppPaths::updatePublicKeyPath().startsWith(TestSupport::Sandbox::appDir()));
}

QString UpdateCheckCase::expand(QString text) const
{
    // Replacements run in sequence, so a value that itself held a later placeholder would be
    // expanded too.
    text.replace(QStringLiteral("{url}"), m_install.manifestUrl());
    text.replace(QStringLiteral("{roots}"), m_install.rootsDir());
    text.replace(QStringLiteral("{server}"), m_install.serverHost());
    text.replace(QStringLiteral("{closed}"), m_install.closedHost());
    text.replace(QStringLiteral("{project}"), m_project);
    text.replace(QStringLiteral("{app}"), TestSupport::Sandbox::appDir());
    text.replace(QStringLiteral("{install}"), FlowInstallation::installDir());
    return text;
}
