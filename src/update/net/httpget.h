#pragma once

#include "update/tasks/canceltoken.h"
#include "update/net/downloadoptions.h"
#include "update/net/downloadresult.h"
#include "update/net/httpgetresult.h"

#include <QString>
#include <QUrl>

class QEventLoop;
class QNetworkReply;

// The most an in-memory body may take, and so the largest manifest, fetched or read from a volume.
constexpr qint64 kMaxMemoryBodyBytes = 4 * 1024 * 1024;

// Blocking HTTP(S) GET for worker threads. Redirects that Qt refuses to follow (for example
// https to http) are followed here up to `maxRedirects`; one more is "too many redirects", never
// the answer. A failed https request is tried once more through PowerShell. `cancel` is the
// task's cancel token; a token nobody raises never cancels.
HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel);

// Downloads into `filePath` over a socket of the calling thread (DirectHttpGet), with the same
// redirects, fallback and error texts as httpGet, bounded by `options`: it fails when no byte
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

// downloadFile with DownloadOptions::current(), for the update tasks.
bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const CancelToken &cancel,
                    const QString &expectedSha256 = QString());

// Runs `loop` until the reply finishes, the time-out aborts it, or the cancel flag is seen
// (checked every 100 ms).
void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const CancelToken &cancel);
