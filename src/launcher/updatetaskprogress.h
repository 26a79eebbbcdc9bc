#pragma once

#include <QString>

// What a background update task says it is doing: its phase and a detail. On the way from the
// tasks to the window they travel as the tasks' keys ("download", "detail:download-project"); the
// controller and the window name them by these values, and the keys are made and read only here.
class UpdateTaskProgress
{
public:
    enum class Phase { Check, Download, Copy, Verify, Apply, Setup, Other };
    // Text: no key, the detail is shown as it came (a "detail:" prefix dropped).
    enum class Detail {
        FetchManifest,
        VerifyManifest,
        DownloadProject,
        CopyProject,
        ExtractProject,
        ValidateProject,
        VerifyOk,
        VerifyFail,
        SetupPrepare,
        Text,
    };

    static QString phaseKey(Phase phase);
    // Other for a phase without a key.
    static Phase phaseOf(const QString &key);
    static QString detailKey(Detail detail);
    static Detail detailOf(const QString &key);
};
