/*
 * Translates phases and details to their string keys and back by scanning two tables. Both
 * directions read the same rows, so a value that has a row survives the round trip. The rest falls
 * back to an empty key, Phase::Other or Detail::Text.
 */
#include "launcher/updatetaskprogress.h"

namespace {

struct PhaseKey
{
    UpdateTaskProgress::Phase phase;
    const char *key;
};

struct DetailKey
{
    UpdateTaskProgress::Detail detail;
    const char *key;
};

using Phase = UpdateTaskProgress::Phase;
using Detail = UpdateTaskProgress::Detail;

// A new phase needs a row here, otherwise it is sent as an empty key and read back as Other.
const PhaseKey kPhaseKeys[] = {
    {Phase::Check, "check"}, {Phase::Download, "download"}, {Phase::Copy, "copy"},
    {Phase::Verify, "verify"}, {Phase::Apply, "apply"},     {Phase::Setup, "setup"},
};

// The prefix is part of the key: "verify-ok" without it is read as Text.
const DetailKey kDetailKeys[] = {
    {Detail::FetchManifest, "detail:fetch-manifest"},     {Detail::VerifyManifest, "detail:verify-manifest"},
    {Detail::DownloadProject, "detail:download-project"}, {Detail::CopyProject, "detail:copy-project"},
    {Detail::ExtractProject, "detail:extract-project"},   {Detail::ValidateProject, "detail:validate-project"},
    {Detail::VerifyOk, "detail:verify-ok"},               {Detail::VerifyFail, "detail:verify-fail"},
    {Detail::SetupPrepare, "detail:setup-prepare"},
};

} // namespace

QString UpdateTaskProgress::phaseKey(Phase phase)
{
    for (const PhaseKey &entry : kPhaseKeys) {
        if (entry.phase == phase)
            return QLatin1String(entry.key);
    }
    return QString();
}

UpdateTaskProgress::Phase UpdateTaskProgress::phaseOf(const QString &key)
{
    for (const PhaseKey &entry : kPhaseKeys) {
        // The match is exact and case-sensitive, so "Download" ends as Other.
        if (key == QLatin1String(entry.key))
            return entry.phase;
    }
    return Phase::Other;
}

QString UpdateTaskProgress::detailKey(Detail detail)
{
    for (const DetailKey &entry : kDetailKeys) {
        if (entry.detail == detail)
            return QLatin1String(entry.key);
    }
    return QString();
}

UpdateTaskProgress::Detail UpdateTaskProgress::detailOf(const QString &key)
{
    for (const DetailKey &entry : kDetailKeys) {
        if (key == QLatin1String(entry.key))
            return entry.detail;
    }
    // Text does not carry the string, so the caller has to keep `key` to show it.
    return Detail::Text;
}
