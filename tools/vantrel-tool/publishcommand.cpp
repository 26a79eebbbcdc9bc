// publish: a release description in, a complete update folder out.

#include "toolcommand.h"

#include "reproduciblezip.h"

#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "fs/treecopy.h"
#include "project/precheckreport.h"
#include "project/projectvalidator.h"
#include "update/trust/filehash.h"
#include "update/trust/manifestsignature.h"
#include "update/tasks/projectapply.h"
#include "update/trust/rsasha256.h"
#include "update/trust/updatemanifest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <vector>

namespace {

// buildManifest accepts each of these names as a top-level key and hands those that are present to
// publishComponent, so a name added here is accepted, copied and written to the manifest under the
// same name.
const char *const kComponents[] = {"runtime", "launcher", "editor", "pythonTools"};

// Where a publication stands: the description's folder, the output folder, what went wrong.
struct Publication
{
    // Relative paths in the description are resolved against this folder and not the working
    // directory, so the tool finds the same inputs wherever it is started.
    QDir descriptionDir;
    QString outDir; // …/VantrelrUpdate
    // Empty when the description gives none; the manifest then holds bare file names.
    QString baseUrl;
    // Set by the step that fails; runPublish prints it once the remaining steps have been skipped
    // and the folder is removed.
    QString error;

    // The false result lets a step record its reason and leave in one statement. A caller that
    // gets false from a helper returns at once and keeps the text that is already there.
    bool fail(const QString &text)
    {
        error = text;
        return false;
    }
    // An absolute path passes through; a relative one is joined to descriptionDir and cleaned, so
    // ../build/setup.exe seen from /rel/desc becomes /rel/build/setup.exe.
    QString input(const QString &path) const { return QDir::cleanPath(descriptionDir.absoluteFilePath(path)); }
    // The location written into the manifest: beside the manifest, or under the base URL.
    QString location(const QString &fileName) const
    {
        if (baseUrl.isEmpty())
            return fileName;
        // The slash is added only where it is missing: the bases "files" and "files/" both turn
        // a.zip into files/a.zip.
        return baseUrl.endsWith(QLatin1Char('/')) ? baseUrl + fileName : baseUrl + QLatin1Char('/') + fileName;
    }
};

// Three or four dotted numbers: the form a launcher finds in an installer's name.
bool isReleaseVersion(const QString &version)
{
    static const QRegularExpression form(QStringLiteral("^\\d+\\.\\d+\\.\\d+(\\.\\d+)?$"));
    return form.match(version).hasMatch();
}

// Copies a file from outside into the update folder; only regular files are read.
bool copyIn(Publication *publication, const QString &source, const QString &name, QString *sha256)
{
    // A link is refused wherever it points; the copy itself asks the opened file again.
    // (Qt counts a Windows shortcut as a link too.)
    if (Fs::entryKindAt(source, false) != Fs::EntryKind::Regular || QFileInfo(source).isSymLink())
        return publication->fail(QStringLiteral("not a regular file: %1").arg(source));
    const QString target = publication->outDir + QLatin1Char('/') + name;
    printProgress(QStringLiteral("copying %1").arg(name));
    // The folder is new for each run, so a file found here belongs to this same release. Two
    // components that both bring Setup.exe at version 3.1.0 would each become Setup_3.1.0.exe, and
    // the second must not replace a file whose hash is already in a record.
    if (QFileInfo::exists(target))
        return publication->fail(QStringLiteral("two release files would be named %1").arg(name));
    const Result<void> copied = Fs::copyRegularFile(source, target);
    if (!copied)
        return publication->fail(QStringLiteral("unable to copy %1 to %2: %3").arg(source, target, copied.error()));
    // The hash is of the copy: the bytes the manifest vouches for are the bytes that ship.
    const Result<QString> hashed = sha256OfFile(target);
    if (!hashed)
        return publication->fail(hashed.error());
    *sha256 = *hashed;
    return true;
}

// The installer's file name carries exactly the version, because `version` is not signed and a
// launcher reads the version from the signed file name: other version-like numbers in the name are
// taken out ("Tool2.0.0_Setup.exe" for 3.1.0 becomes "Tool_Setup_3.1.0.exe").
QString installerName(const QString &source, const QString &version)
{
    // One separator in front goes with the number, so "Tool-2.0.0" leaves "Tool" and no dangling
    // dash. The lookahead makes the match reach the last digit of a dotted run, so no digits are
    // left over behind it.
    static const QRegularExpression versionLike(QStringLiteral("[._-]?\\d+(?:\\.\\d+){2,3}(?![\\d.]*\\d)"));
    static const QRegularExpression firstVersion(QStringLiteral("(\\d+\\.\\d+\\.\\d+(?:\\.\\d+)?)"));
    const QFileInfo info(source);
    const QString suffix = info.suffix();
    // Only the part before the suffix is searched and changed. For "Setup.exe" that is 9 - 3 - 1 =
    // 5 characters, "Setup"; the suffix and its dot are put back at the end.
    QString base = suffix.isEmpty() ? info.fileName() : info.fileName().left(info.fileName().size() - suffix.size() - 1);
    const QRegularExpressionMatch found = firstVersion.match(base);
    // A name that holds this version and no second match stays as it is: "Tool_3.1.0.exe" for
    // 3.1.0. "Tool_3.1.0_2.0.0.exe" matches more than once, so both numbers are removed below and
    // the result is again "Tool_3.1.0.exe".
    if (found.hasMatch() && found.captured(1) == version && base.count(firstVersion) == 1)
        return info.fileName();
    base.remove(versionLike);
    // "2.0.0.exe" has nothing left once its number is gone; for 3.1.0 it becomes
    // "setup_3.1.0.exe".
    if (base.isEmpty())
        base = QStringLiteral("setup");
    return base + QLatin1Char('_') + version + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// Every member a release description may hold, so that a typo is an error and not a silent drop.
bool onlyKnownKeys(Publication *publication, const QJsonObject &object, const QStringList &known, const QString &where)
{
    // Only names are checked, and case counts: "minversion" in the runtime entry gives
    // "runtime.minversion: unknown key". Missing or badly typed values are left to the caller.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            return publication->fail(QStringLiteral("%1%2: unknown key").arg(where, it.key()));
    }
    return true;
}

// Checks the text members first, then copies the installer, and fills the record only when the
// copy has been hashed, so a refused component leaves the record empty. A description value that
// is not an object arrives here as an empty one and is refused for its version.
bool publishComponent(Publication *publication, const QString &key, const QJsonObject &description,
                      QJsonObject *record)
{
    if (!onlyKnownKeys(publication, description,
                       {QStringLiteral("version"), QStringLiteral("minVersion"), QStringLiteral("file")},
                       key + QLatin1Char('.')))
        return false;
    const QString version = description.value(QStringLiteral("version")).toString().trimmed();
    const QString file = description.value(QStringLiteral("file")).toString();
    if (!isReleaseVersion(version))
        return publication->fail(QStringLiteral("%1.version: version must be three or four dotted numbers, not \"%2\"")
                                     .arg(key, version));
    const QString minVersion = description.value(QStringLiteral("minVersion")).toString().trimmed();
    // Asking for the key and not for its text makes a minVersion that is present but empty an
    // error, while one that is left out is accepted and stays out of the record.
    if (description.contains(QStringLiteral("minVersion")) && !isReleaseVersion(minVersion))
        return publication->fail(
            QStringLiteral("%1.minVersion: version must be three or four dotted numbers, not \"%2\"").arg(key, minVersion));
    if (file.isEmpty())
        return publication->fail(QStringLiteral("%1.file: file is missing").arg(key));
    // The same name serves the copy and the manifest's location, so the two cannot drift apart.
    const QString name = installerName(file, version);
    QString sha256;
    if (!copyIn(publication, publication->input(file), name, &sha256))
        return false;
    record->insert(QStringLiteral("version"), version);
    if (!minVersion.isEmpty())
        record->insert(QStringLiteral("minVersion"), minVersion);
    record->insert(QStringLiteral("setupUrl"), publication->location(name));
    record->insert(QStringLiteral("setupSha256"), sha256);
    return true;
}

// The project is validated before it is packed, so that no line ever receives a package that its
// own apply would refuse.
bool packProject(Publication *publication, const QString &folder, const QString &zipName)
{
    const QString projectFile = ProjectApply::findProjectFile(folder);
    if (projectFile.isEmpty())
        return publication->fail(QStringLiteral("no .yslib in %1").arg(folder));
    printProgress(QStringLiteral("validating %1").arg(projectFile));
    // Only what errorIssues returns stops the release. runPublish loads the function library
    // before any project reaches this point, and that order has to stay.
    const ValidationIssues errors = errorIssues(validateProjectFile(projectFile));
    if (!errors.isEmpty())
        return publication->fail(QStringLiteral("%1 does not validate:\n%2").arg(projectFile, formatIssues(errors)));
    QString zipError;
    printProgress(QStringLiteral("packing %1").arg(zipName));
    // The zip is written straight into the update folder. Only the top-level "logs" entry is left
    // out; a "logs" folder deeper in the project is packed.
    if (!writeReproducibleZip(folder, publication->outDir + QLatin1Char('/') + zipName, {QStringLiteral("logs")},
                              &zipError))
        return publication->fail(zipError);
    return true;
}

// Turns one entry of the projects array into a zip in the update folder and its manifest record. A
// packed folder and a ready zip get the same kind of name, so "Press" at 1.4.0 gives
// Press_1.4.0.zip either way. The index counts from zero and identifies the entry in messages
// before its name is known to be usable.
bool publishProject(Publication *publication, const QJsonObject &description, int index, QJsonObject *record)
{
    const QString where = QStringLiteral("projects[%1].").arg(index);
    if (!onlyKnownKeys(publication, description,
                       {QStringLiteral("name"), QStringLiteral("version"), QStringLiteral("folder"), QStringLiteral("zip")},
                       where))
        return false;
    const QString name = description.value(QStringLiteral("name")).toString().trimmed();
    const QString version = description.value(QStringLiteral("version")).toString().trimmed();
    if (name.isEmpty())
        return publication->fail(QStringLiteral("%1name: name is missing").arg(where));
    // A line never takes a project without a version that parses as newer than what it has.
    if (!isReleaseVersion(version))
        return publication->fail(QStringLiteral("%1version: project %2: version must be three or four dotted "
                                                "numbers, not \"%3\"")
                                     .arg(where, name, version));
    const QString zipName = QStringLiteral("%1_%2.zip").arg(name, version);
    const QString folder = description.value(QStringLiteral("folder")).toString();
    const QString zip = description.value(QStringLiteral("zip")).toString();
    QString sha256;
    // Each side is true when its member is given, so equality catches both wrong cases: both given
    // (true == true) and neither given (false == false).
    if (!folder.isEmpty() == !zip.isEmpty())
        return publication->fail(QStringLiteral("project %1: give either folder or zip").arg(name));
    if (!folder.isEmpty()) {
        const QString source = publication->input(folder);
        if (!QFileInfo(source).isDir())
            return publication->fail(QStringLiteral("project %1: no folder %2").arg(name, source));
        // The zip would be packed into itself.
        const QString sourceRoot = QFileInfo(source).canonicalFilePath() + QLatin1Char('/');
        // The parent of outDir is the folder named by --out. Canonical paths resolve links, so a
        // second route to the same place is recognised. canonicalFilePath returns an empty string
        // for a path that does not exist, so this relies on runPublish having created the folder
        // already.
        const QString outRoot = QFileInfo(QFileInfo(publication->outDir).absolutePath()).canonicalFilePath();
        // The closing slashes make this a comparison of whole folder names. With the source
        // /work/press, an output of /work/press/out is refused and /work/press2 is not; an output
        // equal to the source is refused as well.
        if (!outRoot.isEmpty() && (outRoot + QLatin1Char('/')).startsWith(sourceRoot))
            return publication->fail(QStringLiteral("--out %1 is inside the project folder %2")
                                         .arg(QFileInfo(publication->outDir).absolutePath(), source));
        if (!packProject(publication, source, zipName))
            return false;
        // packProject reports no hash, so the finished zip is read back from the update folder. In
        // the other branch copyIn delivers the hash with the copy.
        const Result<QString> hashed = sha256OfFile(publication->outDir + QLatin1Char('/') + zipName);
        if (!hashed)
            return publication->fail(hashed.error());
        sha256 = *hashed;
    } else if (!copyIn(publication, publication->input(zip), zipName, &sha256)) {
        return false;
    }
    record->insert(QStringLiteral("name"), name);
    record->insert(QStringLiteral("version"), version);
    record->insert(QStringLiteral("zipUrl"), publication->location(zipName));
    record->insert(QStringLiteral("zipSha256"), sha256);
    return true;
}

// Builds the unsigned manifest and fills the update folder on the way, because a record needs the
// hash of the file that ships. The first refusal ends the work; files placed by then stay until
// runPublish removes the folder.
bool buildManifest(Publication *publication, const QJsonObject &description, QJsonObject *manifest)
{
    // baseUrl is accepted here but gets no member in the manifest: runPublish has read it already,
    // and it shows only in the locations.
    QStringList known{QStringLiteral("schemaVersion"), QStringLiteral("publishedAt"), QStringLiteral("baseUrl"),
                      QStringLiteral("projects"), QStringLiteral("plugins")};
    for (const char *key : kComponents)
        known << QLatin1String(key);
    if (!onlyKnownKeys(publication, description, known, QString()))
        return false;
    // Lines keep the newest publication date they have seen and refuse older ones, so the date must be
    // one they can read; without one the moment of publishing is written.
    QString publishedAt = description.value(QStringLiteral("publishedAt")).toString().trimmed();
    // Presence decides and not content, so an empty publishedAt is an error and does not fall back
    // to the clock.
    if (description.contains(QStringLiteral("publishedAt"))) {
        if (!QDateTime::fromString(publishedAt, Qt::ISODate).isValid())
            return publication->fail(
                QStringLiteral("publishedAt: \"%1\" is not an ISO 8601 date and time").arg(publishedAt));
    } else {
        publishedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    }
    // 1 is written when schemaVersion is missing or is not an integer.
    manifest->insert(QStringLiteral("schemaVersion"), description.value(QStringLiteral("schemaVersion")).toInt(1));
    manifest->insert(QStringLiteral("publishedAt"), publishedAt);
    for (const char *key : kComponents) {
        const QString name = QLatin1String(key);
        // An absent component gets no member at all, so a release can carry the launcher alone.
        // The projects and plugins arrays are written even when they are empty.
        if (!description.contains(name))
            continue;
        QJsonObject record;
        if (!publishComponent(publication, name, description.value(name).toObject(), &record))
            return false;
        manifest->insert(name, record);
    }
    QJsonArray projects;
    const QJsonArray projectDescriptions = description.value(QStringLiteral("projects")).toArray();
    for (int i = 0; i < projectDescriptions.size(); ++i) {
        QJsonObject record;
        if (!publishProject(publication, projectDescriptions.at(i).toObject(), i, &record))
            return false;
        projects.append(record);
    }
    manifest->insert(QStringLiteral("projects"), projects);
    QJsonArray plugins;
    const QJsonArray pluginDescriptions = description.value(QStringLiteral("plugins")).toArray();
    for (int i = 0; i < pluginDescriptions.size(); ++i) {
        const QJsonObject plugin = pluginDescriptions.at(i).toObject();
        if (!onlyKnownKeys(publication, plugin,
                           {QStringLiteral("id"), QStringLiteral("minVersion"), QStringLiteral("path")},
                           QStringLiteral("plugins[%1].").arg(i)))
            return false;
        // A plugin entry brings no file into the folder; its three members are carried over as
        // text, and one that is missing becomes an empty string.
        QJsonObject record;
        for (const char *member : {"id", "minVersion", "path"})
            record.insert(QLatin1String(member), plugin.value(QLatin1String(member)).toString());
        plugins.append(record);
    }
    manifest->insert(QStringLiteral("plugins"), plugins);
    return true;
}

// The manifest is taken by value: the signature is added to this copy, and only after the text to
// be signed has been made, since a signature cannot cover itself. canonicalSha receives the
// SHA-256 of exactly the bytes that were signed.
bool signAndWrite(Publication *publication, QJsonObject manifest, const QString &keyPath, QString *canonicalSha)
{
    QFile keyFile;
    if (!Fs::openRegularFile(keyFile, keyPath, QIODevice::ReadOnly))
        return publication->fail(QStringLiteral("unable to read private key: %1").arg(keyPath));
    const QByteArray keyBytes = keyFile.readAll();
    // An empty answer means no problem was found. Asking before signing lets the message name the
    // key file.
    const QString keyProblem = signingKeyProblem(keyBytes);
    if (!keyProblem.isEmpty())
        return publication->fail(QStringLiteral("private key %1: %2").arg(keyPath, keyProblem));
    const QByteArray unsignedText = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
    // The signature covers this canonical text and not the bytes of manifest.json, which is why
    // the file can be written indented although the text here starts from compact JSON. A change
    // to canonicalManifestText changes what is signed.
    const QString signedText = canonicalManifestText(QString::fromUtf8(unsignedText));
    const Result<QByteArray> signature = signRsaSha256(keyBytes, signedText.toUtf8());
    if (!signature)
        return publication->fail(signature.error());
    // JSON strings cannot hold raw bytes, so the signature travels as Base64.
    manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signature->toBase64()));
    *canonicalSha = QString::fromLatin1(QCryptographicHash::hash(signedText.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QString path = publication->outDir + QStringLiteral("/manifest.json");
    const Result<void> written = Fs::writeTextFile(path, QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Indented)));
    if (!written)
        return publication->fail(written.error());
    return true;
}

// The checks verify-update makes, run on the folder just written: publish never passes a release
// that its own verify-update, or a line, would refuse.
bool verifyWritten(Publication *publication)
{
    const Result<QString> read = Fs::readRegularTextFile(publication->outDir + QStringLiteral("/manifest.json"));
    const QString text = read.valueOr(QString());
    const QString error = read.error();
    bool clean = false;
    printProgress(QStringLiteral("checking %1 as a line reads it").arg(publication->outDir));
    // The check gets the manifest text as read back from disk, so trouble in writing it can show
    // here too. The clean flag alone decides; the findings only supply the message.
    const QJsonArray findings = checkUpdateFolderContents(publication->outDir, text, &clean);
    if (clean)
        return true;
    QStringList failures;
    for (const QJsonValue &finding : findings) {
        if (!finding.toObject().value(QLatin1String("ok")).toBool())
            failures << finding.toObject().value(QLatin1String("message")).toString();
    }
    return publication->fail(QStringLiteral("the release would be refused: %1").arg(failures.join(QStringLiteral("; "))));
}

// Until mkpath succeeds nothing has been written and a failure can simply return. From then on a
// failure has to pass through the branch that removes the folder, so a new step belongs in the
// chain of conditions below and not after it.
int runPublish(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    const ParsedArgs parsed = parseArgs(args, {QStringLiteral("--key"), QStringLiteral("--out")}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1 || !parsed.options.contains(QStringLiteral("--key"))
        || !parsed.options.contains(QStringLiteral("--out")))
        return usageError(command, parsed.problem);
    const auto failed = [](const QString &error) {
        return printResult({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}, false);
    };

    // The project is validated with the function library a line would use.
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
    const QString descriptionPath = parsed.positional.first();
    const Result<QString> descriptionText = Fs::readRegularTextFile(descriptionPath);
    // Only a failed read is looked at here. A regular file that could not be read goes on with
    // empty text and is reported below with the reason for the failed read.
    if (!descriptionText && Fs::entryKindAt(descriptionPath) != Fs::EntryKind::Regular)
        return failed(QStringLiteral("not a regular file: %1").arg(descriptionPath));
    QString error = descriptionText.error();
    const QString text = descriptionText.valueOr(QString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Empty text from a failed read does not parse either, so the read error is preferred over the
    // parser's. Valid JSON whose top level is not an object is refused as well.
    if (!document.isObject())
        return failed(QStringLiteral("release description %1: %2")
                          .arg(descriptionPath, error.isEmpty() ? parseError.errorString() : error));
    const QJsonObject description = document.object();

    Publication publication;
    publication.descriptionDir = QFileInfo(descriptionPath).absoluteDir();
    publication.baseUrl = description.value(QStringLiteral("baseUrl")).toString().trimmed();
    publication.outDir = QDir(parsed.options.value(QStringLiteral("--out"))).absoluteFilePath(QStringLiteral("VantrelrUpdate"));
    // Refusing a folder that exists is also what makes the cleanup below acceptable:
    // removeRecursively can then only hit a folder made by this run.
    if (QFileInfo::exists(publication.outDir))
        return failed(QStringLiteral("%1 exists already; publish writes a new folder").arg(publication.outDir));
    if (!QDir().mkpath(publication.outDir))
        return failed(QStringLiteral("unable to create %1").arg(publication.outDir));

    QJsonObject manifest;
    QString canonicalSha;
    // The order matters, and the first false skips the rest: signing needs the finished records,
    // and the check needs the manifest.json that signing wrote.
    if (!buildManifest(&publication, description, &manifest)
        || !signAndWrite(&publication, manifest, parsed.options.value(QStringLiteral("--key")), &canonicalSha)
        || !verifyWritten(&publication)) {
        // Half a release folder must never reach a stick or a server.
        QDir(publication.outDir).removeRecursively();
        return failed(publication.error);
    }
    // The file list is read from the folder itself, sorted by name, and so includes manifest.json.
    return printResult({{QStringLiteral("ok"), true},
                        {QStringLiteral("functionLib"), library.json()},
                        {QStringLiteral("folder"), publication.outDir},
                        {QStringLiteral("manifest"), publication.outDir + QStringLiteral("/manifest.json")},
                        {QStringLiteral("canonicalSha256"), canonicalSha},
                        {QStringLiteral("files"), QJsonArray::fromStringList(QDir(publication.outDir).entryList(QDir::Files, QDir::Name))}},
                       true);
}

} // namespace

// The only function here visible from outside; runPublish is reached through the command object
// built below.
std::vector<ToolCommand> releaseCommands()
{
    return {
        makeToolCommand(
            QStringLiteral("publish"), QStringLiteral("--key PRIVATE_PEM --out DIR RELEASE_JSON"),
            QStringLiteral("Writes a complete update folder DIR/VantrelrUpdate from a release description: the "
                           "installers (named with their version), the project zip packed reproducibly after it "
                           "validates, every hash, and manifest.json signed with PRIVATE_PEM. Every location is "
                           "relative, so the folder works on a USB stick, a share and a static web server.\n"
                           "RELEASE_JSON: {\"schemaVersion\", \"publishedAt\", \"baseUrl\" (optional), "
                           "\"runtime\"/\"launcher\"/\"editor\"/\"pythonTools\": {\"version\", \"minVersion\", "
                           "\"file\"}, \"projects\": [{\"name\", \"version\", \"folder\" or \"zip\"}], "
                           "\"plugins\": [{\"id\", \"minVersion\", \"path\"}]}; paths relative to its folder.\n"
                           "Output: {\"ok\", \"folder\", \"manifest\", \"canonicalSha256\", \"files\"} or "
                           "{\"ok\": false, \"error\"}; exit 1 on failure, and nothing is left behind."),
            runPublish),
        verifyUpdateCommand(),
        keygenCommand(),
    };
}
