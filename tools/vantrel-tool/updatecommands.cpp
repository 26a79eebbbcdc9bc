/*
 * Implements the tool's update commands: canonical text, signing and checking of manifests, file
 * hashes, zip extraction, version queries, package locations and fetching a URL. updateCommands
 * builds the table that ties each command's name and help to its run function. A run function
 * checks its arguments first, leaves the real work to the update code, and prints one JSON object
 * through printResult, whose second argument says whether the command succeeded. Wrong arguments
 * end in usageError instead. parseKeyedArgument has external linkage, so commands in other sources
 * can share its handling of --key.
 */
#include "toolcommand.h"

#include "env/apppaths.h"
#include "fs/textfiles.h"
#include "update/trust/filehash.h"
#include "update/install/fileversion.h"
#include "update/net/httpget.h"
#include "update/install/installedversions.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"
#include "update/trust/updatemanifest.h"
#include "update/package/zipextract.h"
#include "update/net/updatecafile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace {

// A JSON object given inline or as the path of a file holding it.
bool jsonObjectArgument(const QString &argument, QJsonObject *object, QString *error)
{
    QString text = argument;
    // Text whose first non-blank character is an opening brace is taken as the JSON itself.
    // Anything else, an inline array included, is taken as a file path.
    if (!argument.trimmed().startsWith(QLatin1Char('{'))) {
        text = readArgumentText(argument, error);
        if (text.isEmpty()) {
            // Empty text has two causes: a read that failed and set *error, and a file that holds
            // nothing. Only the second needs a message here, so the caller must pass *error in
            // empty, or an old text would be kept.
            if (error->isEmpty())
                *error = QStringLiteral("empty file: %1").arg(argument);
            return false;
        }
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A document that failed to parse is not an object either, so this one test catches broken
    // JSON and valid JSON of another type, such as a file holding [1]. The parse error then
    // decides which message fits.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                               : QStringLiteral("not a JSON object");
        return false;
    }
    *object = document.object();
    return true;
}

int runCanonical(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    QString error;
    const QString manifest = readArgumentText(parsed.positional.first(), &error);
    // The error text decides, not the manifest text: a file read without error but holding nothing
    // goes on to canonicalManifestText.
    if (!error.isEmpty())
        return printResult({{QStringLiteral("text"), QString()}, {QStringLiteral("error"), error}}, false);
    const QString text = canonicalManifestText(manifest);
    // No error member is added here, so an empty text with the failing status is the sign that the
    // file was read but gave no canonical text.
    return printResult({{QStringLiteral("text"), text}}, !text.isEmpty());
}

int runVerifyManifest(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    KeyedArgument parsed;
    // The usage error has been printed by the time this returns false; only the status is left to
    // hand back.
    if (!parseKeyedArgument(command, args, &parsed))
        return ToolUsage;

    QString error;
    const QString manifest = readArgumentText(parsed.argument, &error);
    if (!error.isEmpty()) {
        return printResult({{QStringLiteral("ok"), false},
                            {QStringLiteral("message"), QStringLiteral("unable to read manifest: %1").arg(error)}},
                           false);
    }
    // Without --key the key is empty here and the installation's own key serves, which is why
    // parseKeyedArgument locates the installation before this call.
    const VerifyResult result = verifyManifest(manifest, parsed.key);
    return printResult({{QStringLiteral("ok"), result.ok}, {QStringLiteral("message"), result.message}}, result.ok);
}

// Signs the canonical text rather than the file's bytes, then adds the signature to the parsed
// object and writes that object to OUT. The input file is only read; it changes only if OUT names
// the same path.
int runSignManifest(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    // The key option takes a value, while --reversed is a bare switch of which only the presence
    // counts.
    const ParsedArgs parsed = parseArgs(args, {QStringLiteral("--key")}, {QStringLiteral("--reversed")});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 2 || !parsed.options.contains(QStringLiteral("--key")))
        return usageError(command, parsed.problem);
    // Gives each failure past the argument check the same shape and returns the failing status, so
    // a step can end the command in one statement.
    auto failed = [](const QString &error) {
        return printResult({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}, false);
    };

    QByteArray privateKey;
    QString keyError;
    // The key is read as bytes and handed on as it is, unlike the manifest, which is read as text.
    if (!readArgumentBytes(parsed.options.value(QStringLiteral("--key")), &privateKey, &keyError))
        return failed(QStringLiteral("unable to read private key: %1").arg(keyError));

    QString error;
    const QString manifestText = readArgumentText(parsed.positional.at(0), &error);
    if (!error.isEmpty())
        return failed(QStringLiteral("unable to read manifest: %1").arg(error));
    QJsonParseError parseError;
    // Broken JSON yields an empty object here without a message. The test on signedText below ends
    // the command before that object could be written.
    QJsonObject manifest = QJsonDocument::fromJson(manifestText.toUtf8(), &parseError).object();
    const QString signedText = canonicalManifestText(manifestText);
    if (signedText.isEmpty())
        return failed(QStringLiteral("manifest JSON is invalid"));

    // This signs the same UTF-8 bytes that the canonical command shows as text and that
    // canonicalSha256 below is computed from.
    const Result<QByteArray> signing = signRsaSha256(privateKey, signedText.toUtf8());
    if (!signing)
        return failed(signing.error());
    QByteArray signature = *signing;
    // The reversal is done in place on the raw bytes and must come before the Base64 step: 01 02
    // 03 becomes 03 02 01. Reversing the Base64 text would not give the same result.
    if (parsed.options.contains(QStringLiteral("--reversed")))
        std::reverse(signature.begin(), signature.end());

    // insert replaces a signature member that is already there, so signing a signed manifest
    // leaves one signature in OUT.
    manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    const QString out = parsed.positional.at(1);
    const Result<void> written = Fs::writeTextFile(out, QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Indented)));
    if (!written)
        return failed(written.error());
    // signatureBytes is the raw length before Base64, for example 256 for a 2048-bit RSA key.
    // canonicalSha256 lets two runs be compared by the content they signed, without the key.
    return printResult({{QStringLiteral("ok"), true},
                        {QStringLiteral("out"), QFileInfo(out).absoluteFilePath()},
                        {QStringLiteral("canonicalSha256"),
                         QString::fromLatin1(QCryptographicHash::hash(signedText.toUtf8(), QCryptographicHash::Sha256).toHex())},
                        {QStringLiteral("signatureBytes"), signature.size()}},
                       true);
}

int runSha256(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    const Result<QString> digest = sha256OfFile(parsed.positional.first());
    // On failure sha256 is still printed, but empty, so a reader of the output finds the member in
    // both cases.
    if (!digest)
        return printResult({{QStringLiteral("sha256"), QString()}, {QStringLiteral("error"), digest.error()}}, false);
    return printResult({{QStringLiteral("sha256"), *digest}}, true);
}

int runVerifySha256(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 2)
        return usageError(command, parsed.problem);
    // The verdict and its wording both come from verifyFileSha256; nothing is added to them, so
    // the output shows what that check itself reports.
    const VerifyResult result = verifyFileSha256(parsed.positional.at(0), parsed.positional.at(1));
    return printResult({{QStringLiteral("ok"), result.ok}, {QStringLiteral("message"), result.message}}, result.ok);
}

int runExtract(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 2)
        return usageError(command, parsed.problem);
    const Result<void> extracted = extractZip(parsed.positional.at(0), parsed.positional.at(1));
    const bool ok = extracted.ok();
    // The error member is printed for both outcomes, so readers should decide by ok and not by
    // whether error is present.
    return printResult({{QStringLiteral("ok"), ok}, {QStringLiteral("error"), extracted.error()}}, ok);
}

int runCompareVersions(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    // Versions are plain values here; "--" never starts one.
    if (args.size() != 2)
        return usageError(command);
    // The exit status is success for -1, 0 and 1 alike, so a script has to read result to learn
    // the order.
    return printResult({{QStringLiteral("result"), compareVersions(args.at(0), args.at(1))}}, true);
}

int runFileVersion(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    const QString version = fileVersionOf(parsed.positional.first());
    // An empty version is the only sign of failure available here, so the command prints it and
    // fails without giving a reason.
    return printResult({{QStringLiteral("version"), version}}, !version.isEmpty());
}

int runTargetVersion(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    QJsonObject record;
    QString error;
    // Unusable input gets an error member. A readable record that yields no version fails too,
    // further down, but with the empty version alone.
    if (!jsonObjectArgument(parsed.positional.first(), &record, &error))
        return printResult({{QStringLiteral("version"), QString()}, {QStringLiteral("error"), error}}, false);
    const QString version = targetVersionOf(record);
    return printResult({{QStringLiteral("version"), version}}, !version.isEmpty());
}

int runResolveLocation(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 2)
        return usageError(command, parsed.problem);
    QJsonObject stateJson;
    QString error;
    if (!jsonObjectArgument(parsed.positional.at(0), &stateJson, &error))
        return printResult({{QStringLiteral("location"), QString()}, {QStringLiteral("error"), error}}, false);
    // Only these two members are taken from the JSON; the rest of the state keeps its defaults. A
    // member that is absent or not a string becomes an empty text and is not reported.
    UpdateManifestState state;
    state.source = stateJson.value(QStringLiteral("source")).toString();
    state.sourceDir = stateJson.value(QStringLiteral("sourceDir")).toString();
    // The status is success once STATE_JSON has been read: the location is printed without a test
    // that anything exists there.
    return printResult({{QStringLiteral("location"), resolvePackageLocation(state, parsed.positional.at(1))}}, true);
}

int runGet(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    // All four options take a value, and the empty second list means there are no bare switches.
    const ParsedArgs parsed = parseArgs(
        args, {QStringLiteral("--timeout"), QStringLiteral("--max-redirects"), QStringLiteral("--ca"), QStringLiteral("--out")},
        {});
    if (!parsed.problem.isEmpty() || parsed.positional.size() != 1)
        return usageError(command, parsed.problem);
    bool timeoutOk = true;
    bool redirectsOk = true;
    // The defaults pass through the same conversion as given text. A time-out of 3s or 1.5 fails
    // toInt and ends in a usage error; -5 converts but is refused by the sign test, and 0 is let
    // through.
    const int timeoutMs = parsed.options.value(QStringLiteral("--timeout"), QStringLiteral("3000")).toInt(&timeoutOk);
    const int maxRedirects = parsed.options.value(QStringLiteral("--max-redirects"), QStringLiteral("8")).toInt(&redirectsOk);
    if (!timeoutOk || !redirectsOk || timeoutMs < 0)
        return usageError(command, QStringLiteral("--timeout and --max-redirects take whole numbers"));

    // The tolerant mode lets Qt mend small slips in a typed address, such as encoding a space as
    // %20.
    const QUrl url(parsed.positional.first(), QUrl::TolerantMode);
    // Both ways of fetching end here, so the output has the same members whether the body was held
    // in memory or streamed to a file.
    auto report = [&url](bool ok, int status, const QUrl &finalUrl, const QString &error, qint64 bytes) {
        return printResult({{QStringLiteral("ok"), ok},
                            {QStringLiteral("httpStatus"), status},
                            {QStringLiteral("finalUrl"), finalUrl.toString()},
                            {QStringLiteral("error"), error},
                            {QStringLiteral("bodyBytes"), bytes}},
                           ok);
    };

    // The same extra trust an installation gets from its environment, for this process only.
    if (parsed.options.contains(QStringLiteral("--ca")))
        setUpdateCaFile(parsed.options.value(QStringLiteral("--ca")));

    if (parsed.options.contains(QStringLiteral("--out"))) {
        // The package download, streamed to the file; --timeout is its idle limit here.
        DownloadOptions options;
        // timeoutMs is 3000 when the option is absent. Copying it without this test would replace
        // the longer idle limit that DownloadOptions starts with, 120000 ms by the help text, and
        // slow servers would be cut off early.
        if (parsed.options.contains(QStringLiteral("--timeout")))
            options.idleTimeoutMs = timeoutMs;
        // Unlike the time-out, the redirect limit is copied in either case, so the 8 from above
        // holds for downloads too.
        options.maxRedirects = maxRedirects;
        const DownloadResult result =
            downloadFile(url, parsed.options.value(QStringLiteral("--out")), options, CancelToken());
        return report(result.ok, result.httpStatus, result.finalUrl, result.error, result.bytes);
    }
    // The body is held in memory and then dropped: the command reports its size, not its content.
    const HttpGetResult result = httpGet(url, timeoutMs, maxRedirects, CancelToken());
    return report(result.ok, result.httpStatus, result.finalUrl, result.error, result.body.size());
}

} // namespace

// Common start of commands that take one argument and an optional --key. On false the usage error
// is already printed and *parsed is unchanged, so the caller only returns its status. On true the
// argument is set, and the key is empty if none was given.
bool parseKeyedArgument(const ToolCommand &command, const QStringList &args, KeyedArgument *parsed)
{
    const ParsedArgs options = parseArgs(args, {QStringLiteral("--key")}, {});
    if (!options.problem.isEmpty() || options.positional.size() != 1) {
        usageError(command, options.problem);
        return false;
    }
    parsed->key = options.options.value(QStringLiteral("--key"));
    parsed->argument = options.positional.first();
    // The installation is looked up only when its key will be needed, and this has to happen
    // before anything is verified. An explicit but empty --key value counts as no key.
    if (parsed->key.isEmpty())
        AppPaths::locateInstallation();
    return true;
}

std::vector<ToolCommand> updateCommands()
{
    // Each entry holds the name, the argument line, the help text and the function to run. Scripts
    // rely on the Output paragraphs, so a change to the members a run function prints, or to its
    // exit status, belongs in its help text as well.
    return {
        makeToolCommand(QStringLiteral("canonical"), QStringLiteral("MANIFEST"),
                        QStringLiteral("Prints the canonical text of a manifest: the bytes its signature covers.\n"
                                       "MANIFEST: a manifest file.\n"
                                       "Output: {\"text\": the canonical text, empty for invalid JSON} and \"error\" "
                                       "when the file cannot be read; exit 1 when there is no text."),
                        runCanonical),
        makeToolCommand(QStringLiteral("verify-manifest"), QStringLiteral("[--key PEM] MANIFEST"),
                        QStringLiteral("Verifies a manifest's signature as the update check does.\n"
                                       "--key PEM: the public key; without it the installation's update.pub.\n"
                                       "Output: {\"ok\": bool, \"message\"}; exit 1 when it does not verify."),
                        runVerifyManifest),
        makeToolCommand(QStringLiteral("sign-manifest"), QStringLiteral("--key PRIVATE_PEM [--reversed] MANIFEST OUT"),
                        QStringLiteral("Signs a manifest with a private key and writes the signed manifest to OUT.\n"
                                       "--reversed: store the signature bytes reversed, as Windows CryptoAPI writes "
                                       "them (verification accepts both orders).\n"
                                       "Output: {\"ok\", \"out\": absolute path, \"canonicalSha256\", "
                                       "\"signatureBytes\"} or {\"ok\": false, \"error\"}; exit 1 on failure."),
                        runSignManifest),
        makeToolCommand(QStringLiteral("sha256"), QStringLiteral("FILE"),
                        QStringLiteral("Prints the SHA-256 of a file as the package check computes it.\n"
                                       "Output: {\"sha256\": lower-case hex} and \"error\" when it cannot be read; "
                                       "exit 1 on failure."),
                        runSha256),
        makeToolCommand(QStringLiteral("verify-sha256"), QStringLiteral("FILE EXPECTED"),
                        QStringLiteral("Checks a file against an expected SHA-256 (hex, any letter case).\n"
                                       "Output: {\"ok\": bool, \"message\"}; exit 1 on a mismatch."),
                        runVerifySha256),
        makeToolCommand(QStringLiteral("extract"), QStringLiteral("ZIP DEST"),
                        QStringLiteral("Extracts a zip archive into the folder DEST with the update's safety rules.\n"
                                       "Output: {\"ok\": bool, \"error\"}; exit 1 on failure."),
                        runExtract),
        makeToolCommand(QStringLiteral("compare-versions"), QStringLiteral("A B"),
                        QStringLiteral("Compares two dotted version strings part by part.\n"
                                       "Output: {\"result\": -1, 0 or 1}; always exit 0."),
                        runCompareVersions),
        makeToolCommand(QStringLiteral("file-version"), QStringLiteral("FILE"),
                        QStringLiteral("Reads the version resource of an executable.\n"
                                       "Output: {\"version\": text, empty when it has none}; exit 1 when empty."),
                        runFileVersion),
        makeToolCommand(QStringLiteral("target-version"), QStringLiteral("RECORD_JSON"),
                        QStringLiteral("The version a manifest record offers.\n"
                                       "RECORD_JSON: the record as inline JSON or the path of a file holding it.\n"
                                       "Output: {\"version\"} and \"error\" for bad JSON; exit 1 when empty."),
                        runTargetVersion),
        makeToolCommand(QStringLiteral("resolve-location"), QStringLiteral("STATE_JSON LOCATION"),
                        QStringLiteral("Where a package named in a manifest is fetched from.\n"
                                       "STATE_JSON: {\"source\", \"sourceDir\"} inline or as a file; LOCATION: the "
                                       "manifest's package location.\n"
                                       "Output: {\"location\"} and \"error\" for bad JSON."),
                        runResolveLocation),
        makeToolCommand(QStringLiteral("get"),
                        QStringLiteral("[--timeout MS] [--max-redirects N] [--ca PEM] [--out FILE] URL"),
                        QStringLiteral("Fetches a URL as the update check does (default time-out 3000 ms, 8 "
                                       "redirects).\n"
                                       "--ca PEM: trust this certificate too; --out FILE: stream the body to FILE like "
                                       "a package download (limits as the launcher's defaults; --timeout is then the "
                                       "idle limit, default 120000 ms).\n"
                                       "Output: {\"ok\", \"httpStatus\", \"finalUrl\", \"error\", "
                                       "\"bodyBytes\"}; exit 1 on failure."),
                        runGet),
    };
}
