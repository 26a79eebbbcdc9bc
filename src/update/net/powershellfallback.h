#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Second try of an https download through Windows PowerShell's Invoke-WebRequest. The program is
// the one under WINDIR when it exists, else `powershell` on the search path.
bool powershellHttpsFallback(const QUrl &url, int timeoutMs, QByteArray *body, int *httpStatus, QUrl *finalUrl);

// The same download left in a temporary file, for callers that must not hold the body in memory.
// On success the caller owns `*tempFile` and deletes it.
bool powershellHttpsFallbackToTempFile(const QUrl &url, int timeoutMs, QString *tempFile, int *httpStatus);

// A PowerShell single-quoted string literal: 'text' with every ' doubled.
QString powershellQuote(const QString &text);
