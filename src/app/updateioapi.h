#pragma once

#include "base/result.h"
#include "update/tasks/canceltoken.h"
#include "update/net/downloadoptions.h"
#include "update/net/downloadresult.h"
#include "update/net/httpgetresult.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// What the launcher takes from its update I/O module: the update calls that need the network,
// archive and crypto libraries, which the first frame does not need. Both sides are built from this
// header in the same build; `version` guards against a module left over from another one.
struct UpdateIoApi
{
    static constexpr int kVersion = 3;
    int version = kVersion;
    HttpGetResult (*httpGet)(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel) = nullptr;
    Result<void> (*downloadToFile)(const QUrl &url, const QString &filePath, const CancelToken &cancel,
                                   const QString &expectedSha256) = nullptr;
    DownloadResult (*downloadFile)(const QUrl &url, const QString &filePath, const DownloadOptions &options,
                                   const CancelToken &cancel, const QString &expectedSha256) = nullptr;
    Result<void> (*extractZip)(const QString &zipPath, const QString &destination) = nullptr;
    Result<QString> (*sha256OfFile)(const QString &path) = nullptr;
    Result<void> (*verifyRsaSha256)(const QByteArray &derPublicKey, const QByteArray &data,
                                    const QByteArray &signature, bool *mismatch) = nullptr;
};

// The module's one exported symbol.
#define VANTREL_UPDATE_IO_ENTRY "vantrelUpdateIoApi"
using UpdateIoEntry = const UpdateIoApi *(*)();
