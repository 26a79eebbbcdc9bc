#pragma once

#include "testkeys.h"
#include "testsupport.h"
#include "treefixture.h"
#include "zipfixture.h"

#include "update/trust/filehash.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Projects, packages and signed manifests made at test time.
namespace ApplyFixture {

using TreeFixture::Tree;

// A project file the validator accepts; `extra` members are added at the top level.
inline QByteArray projectJson(const QString &name, const QString &version, const QJsonObject &extra = {})
{
    QJsonObject project{{"name", name}, {"displayName", name}, {"createdAt", "2024-05-01T08:00:00"}};
    if (!version.isEmpty())
        project.insert(QStringLiteral("version"), version);
    QJsonObject root{
        {"schemaVersion", 1},
        {"project", project},
        {"scripts", QJsonArray{QJsonObject{{"id", "main"}, {"path", "main.ys"}, {"role", "main"}}}},
        {"tasks", QJsonObject{{"main", QJsonObject{{"entryScriptId", "main"}}}}},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    return QJsonDocument(root).toJson();
}

// The tree of an installed project called `name`, with logs, models and the hidden version marker
// that an earlier update leaves behind.
inline Tree installedProject(const QString &name, const QString &version, int modelFiles = 3)
{
    Tree tree{
        {name + QStringLiteral(".yslib"), projectJson(name, version)},
        {QStringLiteral("main.ys"), "// installed\n"},
        {QStringLiteral("logs/"), QByteArray()},
        {QStringLiteral("logs/run.log"), "line one\nline two\n"},
        {QStringLiteral("logs/old/trace.txt"), "trace\n"},
        {QStringLiteral(".vantrel-installed-version"), version.toUtf8() + '\n'},
        {QStringLiteral(".settings/local.ini"), "[local]\nkey=1\n"},
    };
    for (int i = 0; i < modelFiles; ++i)
        tree.insert(QStringLiteral("models/m%1.bin").arg(i), QByteArray(64 + i, char('a' + i % 26)));
    return TreeFixture::withFolders(tree);
}

// The content of a packaged project: what the zip holds at its root.
inline Tree packagedProject(const QString &name, const QString &version, int modelFiles = 3)
{
    Tree tree{
        {name + QStringLiteral(".yslib"), projectJson(name, version)},
        {QStringLiteral("main.ys"), "// packaged\n"},
        {QStringLiteral(".package-note"), "hidden entries travel too\n"},
    };
    for (int i = 0; i < modelFiles; ++i)
        tree.insert(QStringLiteral("models/n%1.bin").arg(i), QByteArray(80 + i, char('A' + i % 26)));
    return TreeFixture::withFolders(tree);
}

inline bool writeZip(const QString &path, const Tree &tree)
{
    QList<ZipFixture::Entry> entries;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        entries << (it.key().endsWith(QLatin1Char('/')) ? ZipFixture::folder(name) : ZipFixture::file(name, it.value()));
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ZipFixture::write(path, entries);
}

// A release key made for the run; the public half is installed where the launcher looks for it.
class Signer
{
public:
    Signer()
        : m_key(TestKeys::makeRsaKey())
    {
    }

    bool isValid() const { return !m_key.publicPem.isEmpty() && !m_key.privatePem.isEmpty(); }
    bool installPublicKey(const QString &path) const { return TestSupport::writeFile(path, m_key.publicPem); }

    // The manifest as JSON text with its signature member.
    QByteArray sign(QJsonObject manifest) const
    {
        manifest.remove(QStringLiteral("signature"));
        const QString canonical = canonicalManifestText(QString::fromUtf8(QJsonDocument(manifest).toJson()));
        const QByteArray signature = signRsaSha256(m_key.privatePem, canonical.toUtf8()).valueOr(QByteArray());
        manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
        return QJsonDocument(manifest).toJson();
    }

private:
    TestKeys::KeyPair m_key;
};

inline QString sha256Of(const QString &path)
{
    return sha256OfFile(path).valueOr(QString());
}

inline QJsonObject projectRecord(const QString &name, const QString &version, const QString &zipUrl,
                                 const QString &zipSha256)
{
    return QJsonObject{{"name", name}, {"version", version}, {"zipUrl", zipUrl}, {"zipSha256", zipSha256}};
}

inline QJsonObject componentRecord(const QString &version, const QString &setupUrl, const QString &setupSha256)
{
    QJsonObject record{{"setupUrl", setupUrl}};
    if (!version.isEmpty())
        record.insert(QStringLiteral("version"), version);
    if (!setupSha256.isNull())
        record.insert(QStringLiteral("setupSha256"), setupSha256);
    return record;
}

} // namespace ApplyFixture
