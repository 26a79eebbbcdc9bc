#pragma once

#include "update/canceltoken.h"
#include "update/httpgetresult.h"

#include <QString>
#include <QUrl>

class QEventLoop;
class QNetworkReply;

// Blocking HTTP(S) GET for worker threads. Redirects that Qt refuses to follow (for example
// https to http) are followed here up to `maxRedirects`; a failed https request is tried once more
// through PowerShell. `cancel` is the task's cancel token; a token nobody raises never cancels.
HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const CancelToken &cancel);

// Downloads into `filePath`. The body is streamed into a temporary file beside the target as it
// arrives and renamed over the target only when complete; nothing is left behind on failure.
bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const CancelToken &cancel);

// Runs `loop` until the reply finishes, the time-out aborts it, or the cancel flag is seen
// (checked every 100 ms).
void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const CancelToken &cancel);
