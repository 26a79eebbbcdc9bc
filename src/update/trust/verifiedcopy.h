#pragma once

#include "base/result.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updateprogresssink.h"
#include "update/trust/verifyresult.h"

#include <QString>

// A package is read once: its bytes are copied into the launcher's private folder while their
// SHA-256 is computed, and only that copy is used afterwards. Whoever can write the place it came
// from (a USB stick, a share) can no longer swap it between the check and the use.

// The launcher's private folder of verified copies in the data folder `dataDir` (not created here).
QString verifiedCopyFolder(const QString &dataDir);

// Where the verified copy of a package named `fileName` goes; the folder is the user's alone.
QString verifiedCopyPath(const QString &dataDir, const QString &fileName);

// A new folder of its own below verifiedCopyFolder() for one installer and the files it needs
// beside it, or why it cannot be made.
Result<QString> newSetupCopyFolder(const QString &dataDir);

// Start-up, under the update lock: the installer copies of earlier runs go, except a folder whose
// program still runs (Windows refuses to move it then). One line per folder or file removed, on
// `log` and returned.
QStringList removeSetupCopies(const QString &dataDir, const UpdateLogSink &log);

// Copies `source` to `destination`, hashing what is written; the copy is kept only when the
// digest equals `expectedHex` (letter case ignored). Messages as verifyFileSha256 gives them,
// naming `source`. Announces "package-verified" (updatestephook.h) once the copy is in place.
// `progress`, when given, hears `step` with the percent copied, once per percent.
VerifyResult copyVerified(const QString &source, const QString &destination, const QString &expectedHex,
                          const UpdateProgressSink &progress = UpdateProgressSink(),
                          const UpdateTaskProgress &step = UpdateTaskProgress());
