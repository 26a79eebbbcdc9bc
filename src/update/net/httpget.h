#pragma once

#include "base/result.h"
#include "update/tasks/canceltoken.h"
#include "update/net/downloadoptions.h"
#include "update/net/downloadresult.h"
#include "update/net/httpgetresult.h"

#include <QString>
#include <QUrl>

// The most an in-memory body may take, and so the largest manifest, fetched or read from a volume.
constexpr qint64 kMaxMemoryBodyBytes = 4 * 1024 * 1024;

// Blocking HTTP(S) GET for worker threads, over a socket of the calling thread (DirectHttpGet), with
// `timeoutMs` for the whole answer. The usual redirects to a target no less safe are followed by
// the request itself (up to 50, uncounted); the others (for example https to http, or a 300) are
// followed up to `maxRedirects`, and one more is "too many redirects", never the answer. A failed
// https request is tried once more through PowerShell. `cancel` is the task's cancel token; a
// token nobody raises never cancels (it is seen within 50 ms).
HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel);

// Downloads into `filePath` with the same transport, redirects, fallback and error texts as
// httpGet, bounded by `options`: it fails when no byte
// arrives for the idle limit (however long the whole transfer takes), when the transfer is slower
// than the low-speed limit, and before the body passes the size limit or the volume's free space
// less the margin. The body goes into `filePath`.partial and is renamed over the target only when
// complete. With `expectedSha256` a failed try keeps the partial file for the next one, which
// continues it where the server allows (PartialDownload); a continued file that does not match the
// hash is fetched once more from zero, and ok means the hash matched. A write that failed or a body
// past a limit leaves neither the partial file nor its description. Progress goes to the thread's
// DownloadProgressScope.
DownloadResult downloadFile(const QUrl &url, const QString &filePath, const DownloadOptions &options,
                            const CancelToken &cancel, const QString &expectedSha256 = QString());

// downloadFile with DownloadOptions::current(), for the update tasks; the failure is its error text.
Result<void> downloadToFile(const QUrl &url, const QString &filePath, const CancelToken &cancel,
                            const QString &expectedSha256 = QString());

