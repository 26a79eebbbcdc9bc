#pragma once

#include "update/httpgetresult.h"

#include <QString>
#include <QUrl>

class QEventLoop;
class QNetworkReply;

// Blocking HTTP(S) GET for worker threads. Redirects that Qt refuses to follow (for example
// https to http) are followed here up to `maxRedirects`; a failed https request is tried once more
// through PowerShell. `cancelFlag` (may be null) is the task's cancel flag, non-zero to cancel.
HttpGetResult httpGet(const QUrl &url, int timeoutMs, int maxRedirects, const int *cancelFlag);

// Downloads into `filePath`. The body is streamed into a temporary file beside the target as it
// arrives and renamed over the target only when complete; nothing is left behind on failure.
bool downloadToFile(const QUrl &url, const QString &filePath, QString *error, const int *cancelFlag);

// Runs `loop` until the reply finishes, the time-out aborts it, or the cancel flag is seen
// (checked every 100 ms).
void waitForReply(QNetworkReply *reply, QEventLoop *loop, int timeoutMs, const int *cancelFlag);
