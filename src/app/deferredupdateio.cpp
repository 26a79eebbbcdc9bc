// The launcher's own definitions of the update calls that need the network, archive and crypto
// libraries: each one forwards to the update I/O module, so that the executable links none of
// those libraries. Linked into the launcher only (tests and vantrel-tool call the update library
// directly); compiled with hidden visibility, so the module binds its own definitions, not these.
#include "app/updateiomodule.h"

#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/trust/rsasha256.h"
#include "update/package/zipextract.h"

namespace {

const UpdateIoApi *moduleApi(QString *error)
{
    return UpdateIoModule::shared().api(error);
}

} // namespace

HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel)
{
    HttpGetResult result;
    if (const UpdateIoApi *api = moduleApi(&result.error))
        return api->httpGet(url, timeoutMs, maxRedirects, cancel);
    return result;
}

Result<void> downloadToFile(const QUrl &url, const QString &filePath, const CancelToken &cancel,
                            const QString &expectedSha256)
{
    QString error;
    if (const UpdateIoApi *api = moduleApi(&error))
        return api->downloadToFile(url, filePath, cancel, expectedSha256);
    return Failure{error};
}

DownloadResult downloadFile(const QUrl &url, const QString &filePath, const DownloadOptions &options,
                            const CancelToken &cancel, const QString &expectedSha256)
{
    DownloadResult result;
    if (const UpdateIoApi *api = moduleApi(&result.error))
        return api->downloadFile(url, filePath, options, cancel, expectedSha256);
    result.failure = DownloadResult::Failure::Network;
    return result;
}

Result<void> extractZip(const QString &zipPath, const QString &destination)
{
    QString error;
    if (const UpdateIoApi *api = moduleApi(&error))
        return api->extractZip(zipPath, destination);
    return Failure{error};
}

Result<QString> sha256OfFile(const QString &path)
{
    QString error;
    if (const UpdateIoApi *api = moduleApi(&error))
        return api->sha256OfFile(path);
    return Failure{error};
}

Result<void> verifyRsaSha256(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature,
                             bool *mismatch)
{
    QString error;
    if (const UpdateIoApi *api = moduleApi(&error))
        return api->verifyRsaSha256(derPublicKey, data, signature, mismatch);
    return Failure{error};
}
