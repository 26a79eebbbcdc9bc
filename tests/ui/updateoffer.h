#pragma once

#include "testkeys.h"
#include "testsupport.h"
#include "zipfixture.h"

#include "update/trust/filehash.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A release made at test time: a newer package of one project, a stand-in runtime installer and
// the signed manifest that names them, laid out as an offline update folder.
class UpdateOffer
{
public:
    static constexpr const char *kInstaller = "VantrelRuntime_Setup_1.1.0.exe";

    UpdateOffer()
        : m_key(TestKeys::makeRsaKey())
    {
    }

    bool isValid() const { return !m_key.privatePem.isEmpty(); }
    bool installPublicKey(const QString &path) const { return TestSupport::writeFile(path, m_key.publicPem); }

    // The project file of `name` at `version`; the validator accepts it.
    static QByteArray projectJson(const QString &name, const QString &version)
    {
        const QJsonObject root{
            {"schemaVersion", 1},
            {"project", QJsonObject{{"name", name}, {"displayName", name}, {"createdAt", "2024-05-01T08:00:00"},
                                    {"version", version}}},
            {"scripts", QJsonArray{QJsonObject{{"id", "main"}, {"path", "main.ys"}, {"role", "main"}}}},
            {"tasks", QJsonObject{{"main", QJsonObject{{"entryScriptId", "main"}}}}},
        };
        return QJsonDocument(root).toJson();
    }

    // Writes `folder` with the package of `project` at 2.0.0 and the runtime installer, which
    // records that it ran in $FAKE_INSTALLER_OUT. `zipHash` replaces the package's real hash.
    bool writePackages(const QString &folder, const QString &project, const QString &zipHash = QString())
    {
        const QString zip = folder + QStringLiteral("/pkg/") + project + QStringLiteral("-2.0.0.zip");
        QDir().mkpath(QFileInfo(zip).absolutePath());
        const QList<ZipFixture::Entry> entries{
            ZipFixture::file(project.toUtf8() + ".yslib", projectJson(project, QStringLiteral("2.0.0"))),
            ZipFixture::file("main.ys", "// packaged\n"),
        };
        if (!ZipFixture::write(zip, entries))
            return false;
        const QString installer = folder + QLatin1Char('/') + QLatin1String(kInstaller);
        if (!TestSupport::writeFile(installer,
                                    TestSupport::installerStandIn(
                                        "#!/bin/sh\necho \"$0\" > \"${FAKE_INSTALLER_OUT:-/dev/null}\"\n", "announce")))
            return false;
        QFile::setPermissions(installer, QFile::permissions(installer) | QFileDevice::ExeOwner);

        m_project = QJsonObject{{"name", project},
                                {"version", "2.0.0"},
                                {"zipUrl", QStringLiteral("pkg/") + QFileInfo(zip).fileName()},
                                {"zipSha256", zipHash.isEmpty() ? sha256OfFile(zip).valueOr(QString()) : zipHash}};
        m_runtime = QJsonObject{{"version", "1.1.0"},
                                {"setupUrl", QLatin1String(kInstaller)},
                                {"setupSha256", sha256OfFile(installer).valueOr(QString())}};
        return true;
    }

    // The manifest for the packages of writePackages; for an online offer the locations are
    // relative to the manifest's URL, which is where the test server serves them.
    QByteArray signedManifest() const
    {
        QJsonObject manifest{
            {"schemaVersion", 1},
            {"publishedAt", "2024-06-01"},
            {"runtime", m_runtime},
            {"projects", QJsonArray{m_project}},
        };
        const QString text = QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
        const Result<QByteArray> signature = signRsaSha256(m_key.privatePem, canonicalManifestText(text).toUtf8());
        if (!signature)
            qWarning("signing failed: %s", qPrintable(signature.error()));
        manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signature.valueOr(QByteArray()).toBase64()));
        return QJsonDocument(manifest).toJson();
    }

    bool writeManifest(const QString &folder) const
    {
        return TestSupport::writeFile(folder + QStringLiteral("/manifest.json"), signedManifest());
    }

private:
    TestKeys::KeyPair m_key;
    QJsonObject m_project;
    QJsonObject m_runtime;
};
