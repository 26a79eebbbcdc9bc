// verify-update: checks an update folder the way a launcher reads it, finding by finding.

#include "toolcommand.h"

#include "env/textfiles.h"
#include "update/filehash.h"
#include "update/installedversions.h"
#include "update/manifestsignature.h"
#include "update/projectapply.h"
#include "update/updatemanifest.h"
#include "update/updatemanifeststate.h"
#include "update/verifiedcopy.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

namespace {

constexpr qint64 kManifestMaxBytes = 4 * 1024 * 1024;

class Findings
{
public:
    void add(const QString &check, bool ok, const QString &message)
    {
        m_list.append(QJsonObject{{QStringLiteral("check"), check},
                                  {QStringLiteral("ok"), ok},
                                  {QStringLiteral("message"), message}});
        m_clean = m_clean && ok;
    }
    bool clean() const { return m_clean; }
    QJsonArray list() const { return m_list; }

private:
    QJsonArray m_list;
    bool m_clean = true;
};

// A location the three ways of delivery share: relative to the manifest's folder. The launcher
// joins it to the folder offline and resolves it against the manifest's URL online.
bool checkLocation(const QString &check, const UpdateManifestState &state, const QString &location, Findings *findings,
                   QString *file)
{
    const QString trimmed = location.trimmed();
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (url.isValid() && url.scheme().size() >= 2) {
        findings->add(check, false,
                      QStringLiteral("%1 is an absolute URL: a USB stick or a share cannot use it").arg(trimmed));
        return false;
    }
    if (QDir::isAbsolutePath(trimmed)) {
        findings->add(check, false, QStringLiteral("%1 is an absolute path: a web server cannot serve it").arg(trimmed));
        return false;
    }
    *file = resolvePackageLocation(state, trimmed);
    if (!QFileInfo(*file).isFile()) {
        findings->add(check, false, QStringLiteral("%1 is missing: %2").arg(trimmed, *file));
        return false;
    }
    return true;
}

void checkHash(const QString &check, const QString &file, const QString &expected, Findings *findings)
{
    printProgress(QStringLiteral("hashing %1").arg(QFileInfo(file).fileName()));
    const VerifyResult result = verifyFileSha256(file, expected);
    findings->add(check, result.ok, result.ok ? QStringLiteral("%1: SHA256 verified").arg(QFileInfo(file).fileName())
                                              : result.message);
}

void checkComponent(const QString &key, const QJsonObject &record, const UpdateManifestState &state,
                    Findings *findings)
{
    const QString setupUrl = manifestString(record, QStringLiteral("setupUrl"));
    if (setupUrl.trimmed().isEmpty()) {
        findings->add(key, false, QStringLiteral("%1 names no setupUrl").arg(key));
        return;
    }
    // As a launcher reads it: the signed version is the one in the installer's file name.
    const QString target = targetVersionOf(record);
    const QString signedVersion = signedSetupVersionOf(record);
    if (target.isEmpty())
        findings->add(key, false, QStringLiteral("%1 has no target version a launcher can read").arg(key));
    else if (signedVersion.isEmpty())
        findings->add(key, false,
                      QStringLiteral("%1 version %2 is not confirmed by a signed member: the file name in the signed "
                                     "setupUrl %3 carries no version, and anyone can change it")
                          .arg(key, target, setupUrl));
    else if (compareVersions(signedVersion, target) != 0)
        findings->add(key, false,
                      QStringLiteral("%1 version %2 is not in the file name of the signed setupUrl %3: anyone can "
                                     "change it")
                          .arg(key, target, setupUrl));
    else
        findings->add(key, true, QStringLiteral("%1 brings %2").arg(key, target));

    QString file;
    if (checkLocation(key, state, setupUrl, findings, &file))
        checkHash(key, file, manifestString(record, QStringLiteral("setupSha256")), findings);
}

void checkProject(const QJsonObject &record, const UpdateManifestState &state, Findings *findings)
{
    const QString name = manifestString(record, QStringLiteral("name"));
    const QString check = QStringLiteral("project %1").arg(name);
    if (name.trimmed().isEmpty())
        findings->add(check, false, QStringLiteral("a project record has no name"));
    const QString zipUrl = manifestString(record, QStringLiteral("zipUrl"));
    if (zipUrl.trimmed().isEmpty()) {
        findings->add(check, false, QStringLiteral("项目记录缺少 zipUrl。"));
        return;
    }
    QString file;
    if (!checkLocation(check, state, zipUrl, findings, &file))
        return;
    // The zip is hashed as it is copied, and only that copy is extracted, as the apply does: a file
    // swapped after the hash cannot be what passes the later steps.
    const QString expected = manifestString(record, QStringLiteral("zipSha256"));
    QTemporaryDir staging;
    const QString package = staging.filePath(QStringLiteral("package.zip"));
    printProgress(QStringLiteral("hashing %1").arg(QFileInfo(file).fileName()));
    const VerifyResult hash =
        staging.isValid() ? copyVerified(file, package, expected) : verifyFileSha256(file, expected);
    if (!hash.ok) {
        findings->add(check, false, hash.message);
        return;
    }
    findings->add(check, true, QStringLiteral("%1: SHA256 verified").arg(QFileInfo(file).fileName()));

    // The apply's own steps: extract, find the project file, validate it.
    if (!staging.isValid()) {
        findings->add(check, false, QStringLiteral("Extract failed: "));
        return;
    }
    const QString folder = staging.filePath(QStringLiteral("apply"));
    QString message;
    QString projectFile;
    printProgress(QStringLiteral("extracting and validating %1").arg(QFileInfo(file).fileName()));
    if (!ProjectApply::extractPackage(package, folder, &message)
        || !ProjectApply::validateStagedProject(folder, &projectFile, &message)) {
        findings->add(check, false, message);
        return;
    }
    findings->add(check, true, QStringLiteral("%1 extracts and validates").arg(QFileInfo(projectFile).fileName()));
}

// The folder given, or the VantrelrUpdate folder in it.
QString updateFolder(const QString &dir)
{
    const QString inside = QDir(dir).absoluteFilePath(QStringLiteral("VantrelrUpdate"));
    if (QFileInfo(inside + QStringLiteral("/manifest.json")).exists())
        return inside;
    return QDir(dir).absolutePath();
}

int runVerifyUpdate(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    KeyedArgument parsed;
    if (!parseKeyedArgument(command, args, &parsed))
        return ToolUsage;
    // Project zips are validated with the function library a line would use.
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);

    Findings findings;
    const QString folder = updateFolder(parsed.argument);
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    const auto report = [&]() {
        return printResult({{QStringLiteral("ok"), findings.clean()},
                            {QStringLiteral("folder"), folder},
                            {QStringLiteral("functionLib"), library.json()},
                            {QStringLiteral("findings"), findings.list()}},
                           findings.clean());
    };

    const QFileInfo manifestInfo(manifestPath);
    if (!manifestInfo.isFile() || manifestInfo.size() > kManifestMaxBytes) {
        findings.add(QStringLiteral("manifest"), false,
                     manifestInfo.isFile() ? QStringLiteral("%1 is larger than 4 MiB").arg(manifestPath)
                                           : QStringLiteral("no manifest.json file in %1").arg(folder));
        return report();
    }
    QString error;
    const QString text = readRegularTextFile(manifestPath, &error, kManifestMaxBytes);
    if (text.isEmpty()) {
        findings.add(QStringLiteral("manifest"), false,
                     QStringLiteral("unable to read %1: %2").arg(manifestPath, error));
        return report();
    }

    const VerifyResult signature = verifyManifest(text, parsed.key);
    findings.add(QStringLiteral("signature"), signature.ok,
                 signature.ok ? QStringLiteral("signature verified with key %1 (DER SHA-256 %2)")
                                    .arg(signature.keyName, signature.keySha256)
                              : signature.message);
    const QJsonObject manifest = QJsonDocument::fromJson(text.toUtf8()).object();
    if (manifest.isEmpty())
        return report();

    bool contentsClean = false;
    for (const QJsonValue &finding : checkUpdateFolderContents(folder, text, &contentsClean)) {
        const QJsonObject object = finding.toObject();
        findings.add(object.value(QLatin1String("check")).toString(), object.value(QLatin1String("ok")).toBool(),
                     object.value(QLatin1String("message")).toString());
    }
    return report();
}

} // namespace

QJsonArray checkUpdateFolderContents(const QString &folder, const QString &manifestText, bool *clean)
{
    Findings findings;
    const QJsonObject manifest = QJsonDocument::fromJson(manifestText.toUtf8()).object();
    UpdateManifestState state;
    state.manifestText = manifestText;
    state.source = folder + QStringLiteral("/manifest.json");
    state.sourceDir = folder;
    state.fromUsb = true;
    bool offersSomething = false;
    for (const char *name : {"runtime", "launcher", "editor", "pythonTools"}) {
        const QString memberName = QLatin1String(name);
        if (!manifest.value(memberName).isObject())
            continue;
        const QJsonObject record = manifest.value(memberName).toObject();
        // An empty record is how other signing tools say "nothing for this component", as a line reads it.
        if (record.isEmpty()) {
            findings.add(memberName, true, QStringLiteral("%1: no installer").arg(memberName));
            continue;
        }
        checkComponent(memberName, record, state, &findings);
        offersSomething = true;
    }
    for (const QJsonValue &project : manifest.value(QStringLiteral("projects")).toArray()) {
        checkProject(project.toObject(), state, &findings);
        offersSomething = true;
    }
    for (const QJsonValue &value : manifest.value(QStringLiteral("plugins")).toArray()) {
        const QJsonObject plugin = value.toObject();
        if (manifestString(plugin, QStringLiteral("id")).trimmed().isEmpty()
            || manifestString(plugin, QStringLiteral("path")).trimmed().isEmpty())
            findings.add(QStringLiteral("plugins"), false, QStringLiteral("a plug-in record lacks its id or path"));
    }
    if (!offersSomething)
        findings.add(QStringLiteral("manifest"), false, QStringLiteral("the manifest offers nothing"));
    *clean = findings.clean();
    return findings.list();
}

ToolCommand verifyUpdateCommand()
{
    return makeToolCommand(
        QStringLiteral("verify-update"), QStringLiteral("[--key PEM] DIR"),
        QStringLiteral("Checks an update folder as a launcher reads it: the signature, every location and hash, "
                       "that each component's version is in the file name of its signed setupUrl, and that each project zip "
                       "extracts and validates.\n"
                       "DIR: the VantrelrUpdate folder or the folder that holds it.\n"
                       "--key PEM: the public key; without it the keys the installation trusts (update.pub and "
                       "update.d/*.pub).\n"
                       "Output: {\"ok\", \"folder\", \"findings\": [{\"check\", \"ok\", \"message\"}]}; exit 1 "
                       "when any finding fails."),
        runVerifyUpdate);
}
