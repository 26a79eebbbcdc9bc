// verify-update: checks an update folder the way a launcher reads it, finding by finding.

#include "toolcommand.h"

#include "env/apppaths.h"
#include "fs/atomicwrite.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "update/tasks/canceltoken.h"
#include "update/net/downloadoptions.h"
#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/install/installedversions.h"
#include "update/trust/manifestsignature.h"
#include "update/tasks/projectapply.h"
#include "update/trust/updatemanifest.h"
#include "update/trust/updatemanifeststate.h"
#include "update/trust/verifiedcopy.h"
#include "update/net/updatecafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// This is 4194304 bytes, and a manifest of exactly that size still passes. The message in
// verifyFolder spells the limit out as 4 MiB, so the two must be changed together.
constexpr qint64 kManifestMaxBytes = 4 * 1024 * 1024;
// In milliseconds, so 30 seconds. This and the redirect limit apply to the manifest only; packages
// take their limits from DownloadOptions::current().
constexpr int kFetchTimeoutMs = 30000;
constexpr int kMaxRedirects = 8;

// Collects check results in the order they are added and keeps a running verdict over them. An
// instance without entries counts as clean, so code that finds nothing to check has to add a
// failing entry itself.
class Findings
{
public:
    void add(const QString &check, bool ok, const QString &message)
    {
        m_list.append(QJsonObject{{QStringLiteral("check"), check},
                                  {QStringLiteral("ok"), ok},
                                  {QStringLiteral("message"), message}});
        // The verdict can only go from true to false: a later success never hides an earlier
        // failure.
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
    // A drive letter, as in C:/setup.exe, can read as a one-letter scheme. Asking for two letters
    // or more leaves such a path to the absolute path test below, which has the fitting message.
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
    // A folder of that name fails just as a missing file does. *file is already set at this point,
    // so callers may use it only when the result is true.
    if (Fs::entryKindAt(*file) != Fs::EntryKind::Regular) {
        findings->add(check, false, QStringLiteral("%1 is missing: %2").arg(trimmed, *file));
        return false;
    }
    return true;
}

// Adds one finding for either outcome. The progress line is printed first because hashing a large
// package can take a while.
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
    // Without a setupUrl there is neither a file to hash nor a signed name to compare, so this is
    // the one case that ends the component's check early.
    if (setupUrl.trimmed().isEmpty()) {
        findings->add(key, false, QStringLiteral("%1 names no setupUrl").arg(key));
        return;
    }
    // As a launcher reads it: the signed version is the one in the installer's file name.
    const QString target = targetVersionOf(record);
    const QString signedVersion = signedSetupVersionOf(record);
    // The cases run from least to most known: no target, a target without a signed version, two
    // versions that differ, two that agree. With target 2.1 and a file name that says 2.0,
    // compareVersions is not 0 and the third case reports it. None of them returns, so the file is
    // still located and hashed below.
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
    // checkLocation has already added the finding when the location is unusable, so no else branch
    // is needed.
    if (checkLocation(key, state, setupUrl, findings, &file))
        checkHash(key, file, manifestString(record, QStringLiteral("setupSha256")), findings);
}

// The steps build on each other: location, hash, extraction, validation. The first that fails ends
// the check of this record, while a missing name is only reported. A good package therefore leaves
// two passing findings, one for the hash and one for the project.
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
    // The folder and all in it are deleted when this function returns, so no path below it may be
    // kept for later.
    QTemporaryDir staging;
    const QString package = staging.filePath(QStringLiteral("package.zip"));
    printProgress(QStringLiteral("hashing %1").arg(QFileInfo(file).fileName()));
    // Without a temporary folder there is nowhere to copy to, so the hash is checked on the file
    // in place. A wrong hash is then still reported as such, and the isValid test further down
    // ends the check before extraction.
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
    // The second call runs only if the first succeeded, so validation never sees a folder whose
    // extraction failed, and message belongs to the step that failed.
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
    // The inner folder wins if it holds a manifest.json, even when dir has one too: E:/ becomes
    // E:/VantrelrUpdate. If neither has one, dir is returned and verifyFolder reports the missing
    // manifest.
    const QString inside = QDir(dir).absoluteFilePath(QStringLiteral("VantrelrUpdate"));
    if (QFileInfo(inside + QStringLiteral("/manifest.json")).exists())
        return inside;
    return QDir(dir).absolutePath();
}

// Reads the manifest of `folder` and checks it and everything it names, as a line reads them.
void verifyFolder(const QString &folder, const QString &key, Findings *findings)
{
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    // Only the message is chosen here; the read below asks the opened file and holds to the cap.
    const bool isFile = Fs::entryKindAt(manifestPath) == Fs::EntryKind::Regular;
    if (!isFile || QFileInfo(manifestPath).size() > kManifestMaxBytes) {
        findings->add(QStringLiteral("manifest"), false,
                      isFile ? QStringLiteral("%1 is larger than 4 MiB").arg(manifestPath)
                                            : QStringLiteral("no manifest.json file in %1").arg(folder));
        return;
    }
    const Result<QString> read = Fs::readRegularTextFile(manifestPath, kManifestMaxBytes);
    const QString text = read.valueOr(QString());
    QString error = read.error();
    // valueOr turns a failed read into empty text, so this one test covers both a failed read and
    // a file without content.
    if (text.isEmpty()) {
        findings->add(QStringLiteral("manifest"), false, QStringLiteral("unable to read %1: %2").arg(manifestPath, error));
        return;
    }

    // A bad signature does not end the check. The contents are still examined, so one run shows
    // all that is wrong, and the failed finding keeps the overall verdict negative.
    const VerifyResult signature = verifyManifest(text, key);
    findings->add(QStringLiteral("signature"), signature.ok,
                  signature.ok ? QStringLiteral("signature verified with key %1 (DER SHA-256 %2)")
                                     .arg(signature.keyName, signature.keySha256)
                               : signature.message);
    // Text that is not a JSON object, or is an empty one, names nothing to look at, so only the
    // signature finding is left to report.
    if (QJsonDocument::fromJson(text.toUtf8()).object().isEmpty())
        return;

    bool contentsClean = false;
    // Each returned entry passes through add() again, which works the verdict out anew;
    // contentsClean is there because the call requires it.
    for (const QJsonValue &finding : checkUpdateFolderContents(folder, text, &contentsClean)) {
        const QJsonObject object = finding.toObject();
        findings->add(object.value(QLatin1String("check")).toString(), object.value(QLatin1String("ok")).toBool(),
                      object.value(QLatin1String("message")).toString());
    }
}

// Decides between download and folder by the prefix alone, in any letter case. Any other scheme,
// such as ftp, is treated as a folder name.
bool isWebAddress(const QString &argument)
{
    return argument.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || argument.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// The locations of the installers and project zips a manifest names, as written.
QStringList packageLocations(const QJsonObject &manifest)
{
    QStringList locations;
    // These names must match the list in checkUpdateFolderContents: a component left out here
    // would not be downloaded, and the folder check would then call its file missing.
    for (const char *name : {"runtime", "launcher", "editor", "pythonTools"}) {
        // A member that is absent or of another type turns into an empty object and then into
        // empty text, which the next test drops.
        const QString setupUrl = manifest.value(QLatin1String(name)).toObject().value(QLatin1String("setupUrl")).toString();
        if (!setupUrl.trimmed().isEmpty())
            locations << setupUrl.trimmed();
    }
    for (const QJsonValue &project : manifest.value(QLatin1String("projects")).toArray()) {
        const QString zipUrl = project.toObject().value(QLatin1String("zipUrl")).toString();
        if (!zipUrl.trimmed().isEmpty())
            locations << zipUrl.trimmed();
    }
    return locations;
}

// Fetches the manifest at `url` and every package it names relative to it into `folder`, as a line
// downloads them; the folder is then checked as any other. False when the manifest did not arrive.
bool fetchRelease(const QUrl &url, const QString &folder, Findings *findings)
{
    const HttpGetResult manifest = httpGet(url, kFetchTimeoutMs, kMaxRedirects, CancelToken());
    if (!manifest.ok) {
        findings->add(QStringLiteral("manifest"), false, QStringLiteral("unable to fetch %1: %2").arg(url.toString(), manifest.error));
        return false;
    }
    // The bytes as served: the signature is checked on what a line would read, not on a re-encoding.
    const QString copy = folder + QStringLiteral("/manifest.json");
    // The manifest has to be in the folder before verifyFolder runs, because that reads it from
    // disk like that of any other update folder.
    const Result<void> written = Fs::writeFileAtomically(copy, manifest.body);
    if (!written) {
        findings->add(QStringLiteral("manifest"), false,
                      QStringLiteral("unable to write %1: %2").arg(copy, written.error()));
        return false;
    }
    printProgress(QStringLiteral("fetched %1").arg(manifest.finalUrl.toString()));
    // A body that is not a JSON object yields no locations. The loop then does nothing, and the
    // folder check judges the file.
    for (const QString &location : packageLocations(QJsonDocument::fromJson(manifest.body).object())) {
        const QUrl relative(location, QUrl::TolerantMode);
        // Absolute locations and paths are reported by the folder check, as for a folder.
        if (relative.scheme().size() >= 2 || QDir::isAbsolutePath(location))
            continue;
        // Percent escapes are decoded before the path is cleaned, so %2e%2e/x is seen as ../x.
        // cleanPath then folds the inner steps: a/../b becomes b and is accepted, while a/../../b
        // becomes ../b and is refused below.
        const QString cleaned = QDir::cleanPath(QUrl::fromPercentEncoding(relative.path(QUrl::FullyEncoded).toLatin1()));
        if (cleaned.isEmpty() || cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../"))) {
            findings->add(location, false, QStringLiteral("%1 leaves the update folder").arg(location));
            continue;
        }
        // Resolved against the address that finally answered, not the one asked for, so after a
        // redirect the packages are sought beside the manifest that was served. If that was
        // /v2/manifest.json, pkg/a.zip is fetched from /v2/pkg/a.zip.
        const QUrl source = manifest.finalUrl.resolved(relative);
        printProgress(QStringLiteral("downloading %1").arg(source.toString()));
        const QString target = folder + QLatin1Char('/') + cleaned;
        // The sub-folders of the location are rebuilt under folder, because the folder check looks
        // for the package at the same relative place. mkpath also succeeds when the path already
        // exists.
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            findings->add(location, false, QStringLiteral("unable to create %1").arg(QFileInfo(target).absolutePath()));
            continue;
        }
        // Without the expected hash: the folder check hashes what arrived and says so.
        const DownloadResult fetched = downloadFile(source, target, DownloadOptions::current(), CancelToken());
        // One failed download does not stop the others; they are still fetched and checked.
        if (!fetched.ok)
            findings->add(location, false, QStringLiteral("unable to download %1: %2").arg(source.toString(), fetched.error));
    }
    // True even if some packages failed: their findings are already added, and the manifest itself
    // can still be checked.
    return true;
}

int runVerifyUpdate(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    const ParsedArgs parsed = parseArgs(args, {QStringLiteral("--key"), QStringLiteral("--ca")}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    const QString key = parsed.options.value(QStringLiteral("--key"));
    const QString argument = parsed.positional.first();
    // Only a check without --key depends on the keys of the installation.
    if (key.isEmpty())
        AppPaths::locateInstallation();
    // Project zips are validated with the function library a line would use.
    const LoadedLibrary library = loadCatalogFor(options);
    // The library is loaded before the address or folder is touched, so a failure here ends the
    // command without a download.
    if (!library.ok)
        return libraryFailure(library);

    Findings findings;
    QJsonObject result;
    if (isWebAddress(argument)) {
        if (parsed.options.contains(QStringLiteral("--ca")))
            setUpdateCaFile(parsed.options.value(QStringLiteral("--ca")));
        // Lives only to the end of this branch and takes the download with it, so verifyFolder has
        // to run inside the branch. The result names the address, since the folder is gone by the
        // time it is printed.
        QTemporaryDir fetched;
        if (!fetched.isValid())
            return usageError(command, QStringLiteral("no temporary folder for the download"));
        // If the manifest did not arrive, the finding that fetchRelease added is the whole report.
        if (fetchRelease(QUrl(argument), fetched.path(), &findings))
            verifyFolder(fetched.path(), key, &findings);
        result.insert(QStringLiteral("url"), argument);
    } else {
        // Refused rather than ignored, since nothing is fetched for a folder and the certificate
        // would have no effect.
        if (parsed.options.contains(QStringLiteral("--ca")))
            return usageError(command, QStringLiteral("--ca is for an HTTPS address"));
        const QString folder = updateFolder(argument);
        verifyFolder(folder, key, &findings);
        result.insert(QStringLiteral("folder"), folder);
    }
    result.insert(QStringLiteral("ok"), findings.clean());
    result.insert(QStringLiteral("functionLib"), library.json());
    result.insert(QStringLiteral("findings"), findings.list());
    return printResult(result, findings.clean());
}

} // namespace

QJsonArray checkUpdateFolderContents(const QString &folder, const QString &manifestText, bool *clean)
{
    Findings findings;
    const QJsonObject manifest = QJsonDocument::fromJson(manifestText.toUtf8()).object();
    // Describes a release lying in a folder, so that locations resolve to local files that can be
    // hashed. This holds for a fetched release too, which by now sits in a temporary folder.
    UpdateManifestState state;
    state.manifestText = manifestText;
    state.source = folder + QStringLiteral("/manifest.json");
    state.sourceDir = folder;
    state.fromUsb = true;
    // Set by a non-empty component record or by a project entry, even one that fails its checks. A
    // manifest of {"runtime": {}} therefore gets a passing finding for no installer and a failing
    // one for offering nothing.
    bool offersSomething = false;
    for (const char *name : {"runtime", "launcher", "editor", "pythonTools"}) {
        const QString memberName = QLatin1String(name);
        // An absent component, or one that is not an object, is passed over without a finding,
        // unlike the empty object below.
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
        // Plug-in records are checked only for having both members, and a complete one adds no
        // finding. They do not count as something offered, so a manifest with nothing but plug-ins
        // still fails below.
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
    // The Output paragraph mirrors what runVerifyUpdate inserts, where isWebAddress decides
    // between url and folder; keep the two in step.
    return makeToolCommand(
        QStringLiteral("verify-update"), QStringLiteral("[--key PEM] [--ca PEM] DIR|URL"),
        QStringLiteral("Checks an update folder as a launcher reads it: the signature, every location and hash, "
                       "that each component's version is in the file name of its signed setupUrl, and that each project zip "
                       "extracts and validates.\n"
                       "DIR: the VantrelrUpdate folder or the folder that holds it.\n"
                       "URL: the https address of a manifest, as the lines fetch it; the manifest and every package "
                       "it names relative to it are downloaded and checked the same way.\n"
                       "--key PEM: the public key; without it the keys the installation trusts (update.pub and "
                       "update.d/*.pub).\n"
                       "--ca PEM: certificate authorities trusted beside the system's, for a URL.\n"
                       "Output: {\"ok\", \"folder\" or \"url\", \"functionLib\", \"findings\": [{\"check\", \"ok\", "
                       "\"message\"}]}; exit 1 when any finding fails."),
        runVerifyUpdate);
}
