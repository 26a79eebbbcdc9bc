#pragma once

#include "update/canceltoken.h"
#include "update/httpgetresult.h"

#include <QString>
#include <QUrl>

class QEventLoop;
class QNetworkReply;

// The most an in-memory body may take, and so the largest manifest, fetched or read from a volume.
constexpr qint64 kMaxMemoryBodyBytes = 4 * 1024 * 1024;

// Blocking HTTP(S) GET for worker threads. Redirects that Qt refuses to follow (for example
// https to http) are followed here up to `maxRedirects`; a failed https request is tried once more
// through PowerShell. `cancel` is the task's cancel token; a token nobody raises never cancels.
HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel);

// Downloads into `filePath` over a socket of the calling thread (DirectHttpGet), with the same
// redirects, fallback and error texts as httpGet; fails when no byte arrives for the idle limit
// (120 s), however long the whole transfer takes. The body goes into `filePath`.partial and is renamed over the target
// only when complete. With `expectedSha256` a failed try keeps the partial file for the next one,
// which continues it where the server allows (PartialDownload); a continued file that does not
// match the hash is fetched once more from zero. The caller still verifies the finished file.
// Progress goes to the thread's DownloadProgressScope.
bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const CancelToken &cancel,
                    const QString &expectedSha256 = QString());

// Test seam: the idle limit of downloadToFile; 0 or less restores the 120 s default.
void setDownloadIdleTimeoutMs(int milliseconds);

// Runs `loop` until the reply finishes, the time-out aborts it, or the cancel flag is seen
// (checked every 100 ms).
void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const CancelToken &cancel);
