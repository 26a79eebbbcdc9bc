#pragma once

#include <QMetaType>
#include <QString>

// What a background update task says it is doing: its phase, the percent done (-1 when it cannot
// be measured) and a detail, one the window has a text of its own for, or the task's own text
// (Detail::Text: a download's amount and speed). It travels as this value from the task to the
// window; only the log names a phase, by phaseKey.
class UpdateTaskProgress
{
public:
    enum class Phase { Check, Download, Copy, Verify, Apply, Setup };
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

    UpdateTaskProgress() = default;
    UpdateTaskProgress(Phase stepPhase, Detail stepDetail, int stepPercent = -1)
        : phase(stepPhase)
        , percent(stepPercent)
        , detail(stepDetail)
    {
    }
    UpdateTaskProgress(Phase stepPhase, int stepPercent, const QString &stepText)
        : phase(stepPhase)
        , percent(stepPercent)
        , text(stepText)
    {
    }

    // The same step at another percent.
    UpdateTaskProgress at(int newPercent) const
    {
        UpdateTaskProgress step = *this;
        step.percent = newPercent;
        return step;
    }

    // How the task's log lines and the window name a phase ("check", "download"...).
    static QString phaseKey(Phase phase);

    bool operator==(const UpdateTaskProgress &other) const
    {
        return phase == other.phase && percent == other.percent && detail == other.detail && text == other.text;
    }
    bool operator!=(const UpdateTaskProgress &other) const { return !(*this == other); }

    Phase phase = Phase::Check;
    int percent = -1;
    Detail detail = Detail::Text;
    QString text; // shown as it is when detail is Text
};

Q_DECLARE_METATYPE(UpdateTaskProgress)
