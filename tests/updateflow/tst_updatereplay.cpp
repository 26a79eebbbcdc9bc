/*
 * Drives whole launcher starts against signed, tampered, dated and undated update manifests, then
 * compares the prompt mode, the text shown, the log and the publication date left in the settings.
 * Table rows hold placeholders such as {url}, which expand() fills in at run time; manifest()
 * builds the signed bytes, and runStart() creates a service and waits for its check. Settings and
 * served manifests have to be in place before runStart(), because the check runs inside it. Each
 * start uses a new service, so what one start learned reaches the next through the stored
 * settings.
 */
#include "updateflowfixture.h"

#include "update/trust/manifestfreshness.h"
#include "update/tasks/updatecheck.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(UpdateOutcome)

using namespace UpdateFlow;

namespace {

// The date is kept as the manifest wrote it, not normalised: 2024-05-01T18:01:00+08:00 is stored
// with its offset. A date ahead of the clock is the exception; the clock's time is stored instead.
const char kSeenKey[] = "update/manifest_published_seen";
// Held as text. Empty means no limit, and text that is not a whole number, such as "30d", is
// logged and also applies no limit.
const char kMaxAgeKey[] = "update/manifest_max_age_days";

// The runtime offer every manifest of these tests carries unless it names a project version.
const char kRuntimeOffer[] = R"({"runtime":{"version":"1.5.0","setupUrl":"Runtime_Setup.exe","setupSha256":"aa"}})";

QString today()
{
    // UTC, because a mark kept at the clock is stored in UTC with a trailing Z and is compared
    // with this date.
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

} // namespace

// Replay and freeze: the high-water mark of publication dates kept in the settings, the optional
// maximum age, offline manifests that are refused without ending the check, and project versions
// that cannot be measured. Every row goes through a real controller and its check.
class TestUpdateReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void freshness_data();
    void freshness();
    void replayAcrossStarts();
    void unknownFreshnessEvaluatesNothing();
    void markThatCannotBeSavedIsReported();
    void signedComponentVersion_data();
    void signedComponentVersion();

private:
    QString expand(QString text) const;
    // A signed manifest dated `publishedAt` ("undated" leaves the member out); `record` is the
    // version of its demo project record, "-" for the runtime offer instead.
    QByteArray manifest(const QString &publishedAt, const QString &record, bool tamper = false) const;
    // One start of the launcher up to the end of its check: the prompt mode and what it showed.
    bool runStart(int *mode, QString *shown) const;

    FlowInstallation m_install;
    // Path of the project the next start opens. freshness() replaces it with a project of its own,
    // so init() has to set it again for every row.
    QString m_project;
};

void TestUpdateReplay::initTestCase()
{
    // A failure here makes QtTest skip the test functions, so none of them runs on a half-built
    // installation.
    QString error;
    QVERIFY2(m_install.setUp(&error), qPrintable(error));
}

void TestUpdateReplay::init()
{
    m_install.reset();
    m_project = FlowInstallation::writeStartingPoint();
}

// Works on its own copy of the text. {project} takes the current m_project, so a row's project
// must be written before its texts are expanded. {clock} is not handled here; freshness() checks
// that case itself.
QString TestUpdateReplay::expand(QString text) const
{
    text.replace(QStringLiteral("{url}"), m_install.manifestUrl());
    text.replace(QStringLiteral("{roots}"), m_install.rootsDir());
    text.replace(QStringLiteral("{project}"), m_project);
    text.replace(QStringLiteral("{today}"), today());
    return text;
}

QByteArray TestUpdateReplay::manifest(const QString &publishedAt, const QString &record, bool tamper) const
{
    QJsonObject text = FlowInstallation::baseManifest();
    // The member is removed rather than left blank; the check then reports its date as "(none)".
    if (publishedAt == QLatin1String("undated"))
        text.remove(QStringLiteral("publishedAt"));
    else
        text.insert(QStringLiteral("publishedAt"), expand(publishedAt));
    // "-" is the marker for no project record because an empty string is a case of its own: a
    // record whose version is "".
    if (record == QLatin1String("-")) {
        text = merged(text, object(kRuntimeOffer));
    } else {
        text.insert(QStringLiteral("projects"),
                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("demo")},
                                           {QStringLiteral("version"), record},
                                           {QStringLiteral("zipUrl"), QStringLiteral("demo.zip")},
                                           {QStringLiteral("zipSha256"), QStringLiteral("ab")}}});
    }
    // Signing comes after the last edit, or the signature would belong to a different manifest.
    // With `tamper` the result is one whose signature check fails.
    return m_install.sign(text, tamper);
}

// Returns false when the check does not end, leaving both outputs untouched. Otherwise `shown` is
// the update summary if there is an offer and the status text if not. The service is destroyed on
// return, so callers read the log and the stored mark after it is gone.
bool TestUpdateReplay::runStart(int *mode, QString *shown) const
{
    LauncherService service;
    service.initialize();
    service.setProjectPath(m_project);
    service.start();
    if (!waitForCheck(service))
        return false;
    *mode = service.updatePromptMode();
    *shown = service.isUpdateAvailable() ? service.updateSummary() : service.statusText();
    return true;
}

void TestUpdateReplay::freshness_data()
{
    QTest::addColumn<QString>("seen");      // the mark before the start
    QTest::addColumn<QString>("maxAge");    // update/manifest_max_age_days
    QTest::addColumn<QString>("offline");   // "-" none, "junk", or the date of a signed offline manifest
    QTest::addColumn<QString>("served");    // "-" none, "broken", or the date of the online manifest
    QTest::addColumn<QString>("installed"); // project.version of the current project; empty leaves it out
    QTest::addColumn<QString>("record");    // version of the project record; "-" for a runtime offer
    // An int, matching what runStart() hands out, so the enum itself need not pass through the
    // test data.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("shown");     // part of the offer or of the status; empty for no check
    QTest::addColumn<QStringList>("lines"); // log lines that must be there (prefixes)
    QTest::addColumn<QString>("absent");    // a log line prefix that must not be there; empty for none
    QTest::addColumn<QString>("mark");      // the mark in the settings file after the start

    const int usb = LauncherState::UsbBanner;
    const int online = LauncherState::OnlineBanner;
    const int none = LauncherState::None;
    // Without a date this prefix matches any raise, so a row naming it as absent demands that the
    // mark was not written at all.
    const QString raised = QStringLiteral("update/manifest_published_seen set to");
    const QString usbManifest = QStringLiteral("{roots}/usb/VantrelrUpdate/manifest.json");

    QTest::newRow("first-manifest-sets-mark")
        << "" << "" << "-" << "2024-05-01" << "1.0.2" << "-" << online << "可更新项：Runtime -> 1.5.0"
        << QStringList{"update/manifest_published_seen set to 2024-05-01"} << "" << "2024-05-01";
    QTest::newRow("newer-raises-mark") << "2024-05-01" << "" << "-" << "2024-06-01" << "1.0.2" << "-" << online << ""
                                       << QStringList{"update/manifest_published_seen set to 2024-06-01"} << ""
                                       << "2024-06-01";
    // Only a strictly older date is refused. The same release must stay on offer at each start,
    // and the mark is not written again for it.
    QTest::newRow("equal-date-evaluated") << "2024-05-01" << "" << "-" << "2024-05-01" << "1.0.2" << "-" << online
                                          << "" << QStringList() << raised << "2024-05-01";
    // The refused manifest would have offered runtime 1.5.0, so the missing offer comes from its
    // date alone.
    QTest::newRow("older-online-ignored")
        << "2024-06-01" << "" << "-" << "2024-05-01" << "1.0.2" << "-" << none
        << "更新被拒绝：manifest published 2024-05-01 is older than one already seen (2024-06-01); ignored"
           "（source={url}）。将继续使用当前版本。"
        << QStringList{"manifest published 2024-05-01 is older than one already seen (2024-06-01); ignored"} << raised
        << "2024-06-01";
    // The offline source is tried first. Its refusal is logged with the reason and the search goes
    // on; the mark then takes the date of the manifest that was used, 2024-07-01.
    QTest::newRow("stale-offline-falls-through-to-online")
        << "2024-06-01" << "" << "2024-05-01" << "2024-07-01" << "1.0.2" << "-" << online
        << "已验证的更新可用（来源：{url}）。"
        << QStringList{"manifest published 2024-05-01 is older than one already seen (2024-06-01); ignored",
                       "U 盘 manifest 被拒绝，尝试下一个来源：" + usbManifest
                           + " (manifest published 2024-05-01 is older than one already seen (2024-06-01); ignored)",
                       "已读取在线 manifest：{url}", "update/manifest_published_seen set to 2024-07-01"}
        << "" << "2024-07-01";
    // With both sources refused, the status holds both reasons, offline first, parted by a line
    // break.
    QTest::newRow("stale-offline-and-stale-online")
        << "2024-06-01" << "" << "2024-05-01" << "2024-05-15" << "1.0.2" << "-" << none
        << "（source=" + usbManifest + "）。将继续使用当前版本。\n更新被拒绝：manifest published 2024-05-15 is older"
        << QStringList{"manifest published 2024-05-15 is older than one already seen (2024-06-01); ignored"} << raised
        << "2024-06-01";
    // The expected line stops at the opening bracket, so the wording of the reason for unreadable
    // bytes is left open.
    QTest::newRow("junk-offline-falls-through")
        << "" << "" << "junk" << "2024-05-01" << "1.0.2" << "-" << online << "已验证的更新可用（来源：{url}）。"
        << QStringList{"U 盘 manifest 被拒绝，尝试下一个来源：" + usbManifest + " ("} << "" << "2024-05-01";
    // The first acceptable source ends the search, even though the online manifest is newer. The
    // mark therefore becomes 2024-06-01, not 2024-07-01.
    QTest::newRow("fresh-offline-used") << "2024-05-01" << "" << "2024-06-01" << "2024-07-01" << "1.0.2" << "-" << usb
                                        << "已验证的更新可用（来源：" + usbManifest + "）。"
                                        << QStringList{"update/manifest_published_seen set to 2024-06-01"} << ""
                                        << "2024-06-01";
    // Once a mark exists, a manifest without a date counts as older; otherwise leaving the date
    // out would be enough to pass.
    QTest::newRow("undated-after-dated-ignored")
        << "2024-05-01" << "" << "-" << "undated" << "1.0.2" << "-" << none << ""
        << QStringList{"manifest published (none) is older than one already seen (2024-05-01); ignored"} << raised
        << "2024-05-01";
    QTest::newRow("free-text-date-after-dated-ignored")
        << "2024-05-01" << "" << "-" << "May 2024" << "1.0.2" << "-" << none << ""
        << QStringList{"manifest published May 2024 is older than one already seen (2024-05-01); ignored"} << raised
        << "2024-05-01";
    // With no mark there is nothing to compare with, so the manifest is evaluated. It brings no
    // date either, so the mark stays empty.
    QTest::newRow("undated-without-mark-evaluated")
        << "" << "" << "-" << "undated" << "1.0.2" << "-" << online << "" << QStringList() << raised << "";
    // A plain date is compared by day. Read as midnight it would be twelve hours before the mark
    // and be refused.
    QTest::newRow("same-day-as-time-stamp-not-older")
        << "2024-05-01T12:00:00Z" << "" << "-" << "2024-05-01" << "1.0.2" << "-" << online << "" << QStringList()
        << raised << "2024-05-01T12:00:00Z";
    // 17:59 at +08:00 is 09:59 UTC, one minute before the mark of 10:00 UTC. Comparing the texts
    // would wrongly make it the later one.
    QTest::newRow("earlier-time-stamp-ignored")
        << "2024-05-01T10:00:00Z" << "" << "-" << "2024-05-01T17:59:00+08:00" << "1.0.2" << "-" << none << ""
        << QStringList{"manifest published 2024-05-01T17:59:00+08:00 is older than one already seen "
                       "(2024-05-01T10:00:00Z); ignored"}
        << raised << "2024-05-01T10:00:00Z";
    // The other side of the limit: 18:01 at +08:00 is 10:01 UTC, one minute after the mark.
    QTest::newRow("later-time-stamp-raises")
        << "2024-05-01T10:00:00Z" << "" << "-" << "2024-05-01T18:01:00+08:00" << "1.0.2" << "-" << online << ""
        << QStringList{"update/manifest_published_seen set to 2024-05-01T18:01:00+08:00"} << ""
        << "2024-05-01T18:01:00+08:00";
    QTest::newRow("rejected-signature-leaves-mark") << "2024-05-01" << "" << "-" << "broken" << "1.0.2" << "-" << none
                                                    << "更新被拒绝：the signature does not match the manifest (key update.pub); RSA signature verification failed" << QStringList()
                                                    << raised << "2024-05-01";
    // Evaluated is enough: a manifest that offers nothing new still retires every older one.
    QTest::newRow("nothing-newer-still-raises-mark")
        << "2024-05-01" << "" << "-" << "2024-06-01" << "1.0.2" << "1.0.2" << none << "未检测到高于当前版本的可用更新。"
        << QStringList{"update/manifest_published_seen set to 2024-06-01"} << "" << "2024-06-01";
    // The limit works without any mark, and a manifest refused for its age does not set one.
    QTest::newRow("max-age-exceeded")
        << "" << "30" << "-" << "2024-05-01" << "1.0.2" << "-" << none << ""
        << QStringList{"manifest published 2024-05-01 is older than the maximum age of 30 days "
                       "(update/manifest_max_age_days); ignored"}
        << raised << "";
    QTest::newRow("max-age-met") << "" << "30" << "-" << "{today}" << "1.0.2" << "-" << online << "" << QStringList()
                                 << "" << "{today}";
    // Without a limit an undated manifest passes when there is no mark; with one it is refused,
    // since its age cannot be measured.
    QTest::newRow("max-age-needs-a-date")
        << "" << "30" << "-" << "undated" << "1.0.2" << "-" << none << ""
        << QStringList{"manifest published (none) has no date to measure its age by "
                       "(update/manifest_max_age_days is 30); ignored"}
        << raised << "";
    // "30d" is not read as 30. No limit applies, so a manifest far older than 30 days is still
    // evaluated and sets the mark.
    QTest::newRow("max-age-not-a-number")
        << "" << "30d" << "-" << "2024-05-01" << "1.0.2" << "-" << online << ""
        << QStringList{"update/manifest_max_age_days is not a whole number of days: 30d; no maximum age applied"} << ""
        << "2024-05-01";
    // One misdated release must not hold back every later one.
    QTest::newRow("future-date-kept-at-clock")
        << "" << "" << "-" << "2999-01-01" << "1.0.2" << "-" << online << ""
        << QStringList{"manifest published 2999-01-01 is later than this machine's clock; "
                       "update/manifest_published_seen is kept at {today}T"}
        << "" << "{clock}";
    // A mark that was read but holds no date acts like no mark and is replaced. A mark that could
    // not be read at all is different: unknownFreshnessEvaluatesNothing() expects a refusal there.
    QTest::newRow("stored-mark-not-a-date")
        << "garbage" << "" << "-" << "2024-05-01" << "1.0.2" << "-" << online << ""
        << QStringList{"update/manifest_published_seen holds no date: garbage; the next manifest evaluated sets it again"}
        << "" << "2024-05-01";
    // The replays of the field: an empty project version, and a project without one.
    QTest::newRow("empty-project-version-not-offered")
        << "" << "" << "-" << "2024-06-01" << "1.1.0" << "" << none << "项目：项目记录的版本“”无法识别，不提供此更新。"
        << QStringList{"Project version check: remote version \"\" unreadable, not offered, path={project}"} << ""
        << "2024-06-01";
    // An unreadable remote version is refused even when the installed one is missing as well.
    QTest::newRow("missing-installed-version-empty-record")
        << "" << "" << "-" << "2024-06-01" << "" << "" << none << "项目：项目记录的版本“”无法识别，不提供此更新。"
        << QStringList{"Project version check: remote version \"\" unreadable, not offered, path={project}"} << ""
        << "2024-06-01";
    // The reverse case: the remote version is readable and only the installed one is missing, so
    // the project is offered.
    QTest::newRow("missing-installed-version-numeric-record")
        << "" << "" << "-" << "2024-06-01" << "" << "1.0.0" << online << "可更新项：Project -> 1.0.0"
        << QStringList{"Project version check: local version unreadable, path={project}"} << "" << "2024-06-01";
}

void TestUpdateReplay::freshness()
{
    QFETCH(QString, seen);
    QFETCH(QString, maxAge);
    QFETCH(QString, offline);
    QFETCH(QString, served);
    QFETCH(QString, installed);
    QFETCH(QString, record);
    QFETCH(int, mode);
    QFETCH(QString, shown);
    QFETCH(QStringList, lines);
    QFETCH(QString, absent);
    QFETCH(QString, mark);

    // Replaces the project init() wrote, since the installed version differs by row. It comes
    // before the calls to expand() that fill in {project}.
    m_project = FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"),
                                           QStringLiteral("demo"), installed);
    if (offline != QLatin1String("-")) {
        const QByteArray text = offline == QLatin1String("junk") ? QByteArray("\x01junk{") : manifest(offline, record);
        // The two files carry the names that the runtime offer and the project record of
        // manifest() refer to.
        m_install.writeOfflinePackage(QStringLiteral("usb"), text,
                                      {QStringLiteral("Runtime_Setup.exe"), QStringLiteral("demo.zip")});
        m_install.setRoots({QStringLiteral("usb")});
    }
    // Dated 2024-09-01, later than the mark of the row that uses it, so the date cannot be the
    // cause of the refusal.
    if (served == QLatin1String("broken"))
        m_install.serve(manifest(QStringLiteral("2024-09-01"), record, true));
    else if (served != QLatin1String("-"))
        m_install.serve(manifest(served, record));
    // Both settings are written for every row, empty ones too, so each start has exactly the
    // values of its row.
    SettingsDatabase::instance().setValue(QLatin1String(kSeenKey), seen);
    SettingsDatabase::instance().setValue(QLatin1String(kMaxAgeKey), maxAge);

    int actualMode = -1;
    QString actualShown;
    QVERIFY(runStart(&actualMode, &actualShown));

    QCOMPARE(actualMode, mode);
    if (!shown.isEmpty())
        QVERIFY2(actualShown.contains(expand(shown)), qPrintable(actualShown));
    const QStringList messages = logMessages();
    const QString log = messages.join(QLatin1Char('\n'));
    // Every wanted line is a prefix of some log message, in any order. qAsConst keeps the loop
    // from detaching the list.
    for (const QString &line : qAsConst(lines)) {
        const QString wanted = expand(line);
        const bool found = std::any_of(messages.begin(), messages.end(),
                                       [&wanted](const QString &message) { return message.startsWith(wanted); });
        QVERIFY2(found, qPrintable(wanted + QStringLiteral("\n--- log:\n") + log));
    }
    // Compared as it stands, without expand(), so this column cannot use placeholders.
    if (!absent.isEmpty()) {
        const bool found = std::any_of(messages.begin(), messages.end(),
                                       [&absent](const QString &message) { return message.startsWith(absent); });
        QVERIFY2(!found, qPrintable(log));
    }
    const QString stored = storedSetting(QLatin1String(kSeenKey));
    // The exact time is not known beforehand, so only the UTC date in front and the Z at the end
    // are compared.
    if (mark == QLatin1String("{clock}")) {
        QVERIFY2(stored.startsWith(today() + QLatin1Char('T')) && stored.endsWith(QLatin1Char('Z')), qPrintable(stored));
        // The stored text must parse again, or a later start would treat it like the "garbage" row
        // and lose the mark.
        QVERIFY(ManifestFreshness::parsePublishedAt(stored).isValid());
    } else {
        QCOMPARE(stored, expand(mark));
    }
}

// The replay itself: one start sees a release, a later start is served an older signed one.
void TestUpdateReplay::replayAcrossStarts()
{
    QJsonObject newer = merged(FlowInstallation::baseManifest(), object(kRuntimeOffer));
    newer.insert(QStringLiteral("publishedAt"), QStringLiteral("2024-06-01"));
    // insert() replaces the whole runtime member, so 1.6.0 is the only runtime version in this
    // manifest.
    newer.insert(QStringLiteral("runtime"), object(R"({"version":"1.6.0","setupUrl":"Runtime_1.6.0.exe","setupSha256":"aa"})"));
    m_install.serve(m_install.sign(newer));
    int mode = -1;
    QString shown;
    QVERIFY(runStart(&mode, &shown));
    QCOMPARE(mode, int(LauncherState::OnlineBanner));
    QVERIFY2(shown.contains(QStringLiteral("可更新项：Runtime -> 1.6.0")), qPrintable(shown));
    QCOMPARE(storedSetting(QLatin1String(kSeenKey)), QStringLiteral("2024-06-01"));

    // The older release is signed as well and would offer 1.5.0 over the installed 1.4.0.
    QFile::remove(AppPaths::launcherLogPath());
    m_install.serve(manifest(QStringLiteral("2024-05-01"), QStringLiteral("-")));
    // A new service with no memory of the first start; the mark it measures by comes from the
    // settings.
    QVERIFY(runStart(&mode, &shown));
    QCOMPARE(mode, int(LauncherState::None));
    QVERIFY2(shown.startsWith(QStringLiteral("更新被拒绝：manifest published 2024-05-01 is older than one already seen "
                                             "(2024-06-01); ignored（source=%1）")
                                  .arg(m_install.manifestUrl())),
             qPrintable(shown));
    // contains() on the list compares whole messages: the log line has no source, unlike the
    // status text.
    QVERIFY2(logMessages().contains(
                 QStringLiteral("manifest published 2024-05-01 is older than one already seen (2024-06-01); ignored")),
             qPrintable(logText()));
    QCOMPARE(storedSetting(QLatin1String(kSeenKey)), QStringLiteral("2024-06-01"));
}

// A mark that could not be read leaves nothing to measure by: no manifest is evaluated.
void TestUpdateReplay::unknownFreshnessEvaluatesNothing()
{
    m_install.serve(manifest(QStringLiteral("2024-05-01"), QStringLiteral("-")));
    // Calls the check directly, since the freshness is an argument here and can be given as
    // unknown. The manifest is correctly signed, so nothing but that can refuse it; "locked"
    // returns as the reason in the message.
    const UpdateCheckResult result =
        UpdateCheck::run(m_install.installation(), m_project, m_install.serverHost(),
                         ManifestFreshness::unknown(QStringLiteral("locked")), CancelToken(), UpdateTaskLink::logSink());
    QVERIFY(!result.hasUpdate);
    QCOMPARE(result.outcome, UpdateOutcome::Verify);
    // No date is reported as evaluated, so the result gives its caller none to raise the mark
    // with.
    QVERIFY(result.evaluatedPublishedAt.isEmpty());
    QVERIFY(result.state.manifestText.isEmpty());
    QCOMPARE(result.message, QStringLiteral("更新被拒绝：manifest freshness cannot be checked (locked); ignored"
                                            "（source=%1）。将继续使用当前版本。")
                                 .arg(m_install.manifestUrl()));
}

// A settings file that refuses writes (as a full disk does) keeps the old mark, and the log says so
// instead of claiming the new one.
void TestUpdateReplay::markThatCannotBeSavedIsReported()
{
    SettingsDatabase::instance().setValue(QLatin1String(kSeenKey), QStringLiteral("2024-05-01"));
    m_install.serve(manifest(QStringLiteral("2024-06-01"), QStringLiteral("-")));

    // runStart() cannot be used: writes have to be blocked after initialize() has opened the
    // settings and before start() runs the check.
    LauncherService service;
    service.initialize(); // opens the settings anew
    // SQLite applies query_only to a single connection, so it is set on the one the settings use.
    // Reads still work while writes fail.
    const auto setQueryOnly = [](bool on) {
        QSqlQuery pragma(QSqlDatabase::database(SettingsDatabase::connectionName()));
        return pragma.exec(QStringLiteral("PRAGMA query_only=%1").arg(on ? 1 : 0));
    };
    QVERIFY(setQueryOnly(true));
    // Makes the connection writable again even when a failed check returns early. Declared after
    // the service, so it runs before the service is destroyed.
    const auto writable = qScopeGuard([&setQueryOnly]() { setQueryOnly(false); });
    service.setProjectPath(m_project);
    service.start();
    QVERIFY(waitForCheck(service));

    // A mark that cannot be saved does not hold back the offer.
    QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
    QCOMPARE(storedSetting(QLatin1String(kSeenKey)), QStringLiteral("2024-05-01"));
    const QStringList messages = logMessages();
    QVERIFY2(messages.contains(QStringLiteral("update/manifest_published_seen could not be saved as 2024-06-01 (it "
                                              "holds 2024-05-01); an older manifest may be evaluated again")),
             qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY(!messages.contains(QStringLiteral("update/manifest_published_seen set to 2024-06-01")));
}

// A component's version is read from the file name of its signed setupUrl, never its host,
// folders or query; without one there, the unsigned member decides and the offer says so.
void TestUpdateReplay::signedComponentVersion_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QStringList>("lines"); // lines of the offer or of the status
    QTest::addColumn<QString>("absent");    // text the message must not hold; empty for none

    // Part of the notice added for a version that only the unsigned member gives. Rows with a
    // version in the file name require it to be absent.
    const QString unconfirmed = QStringLiteral("未经签名内容确认");
    QTest::newRow("ip-host-file-without-version")
        << QByteArray(R"({"launcher":{"version":"2.0.0","setupUrl":"https://127.0.0.1:8443/elsewhere/Vantrelr_Setup.exe",)"
                      R"("setupSha256":"aa"}})")
        << true
        << QStringList{"可更新项：Launcher -> 2.0.0",
                       "Launcher 的版本 2.0.0 未经签名内容确认（已签名的 setupUrl 文件名中没有版本号）。"}
        << "";
    QTest::newRow("ip-host-file-with-version")
        << QByteArray(R"({"runtime":{"version":"2.1.0","setupUrl":"https://192.168.10.5:8443/rel/R_2.1.0.exe",)"
                      R"("setupSha256":"aa"}})")
        << true << QStringList{"可更新项：Runtime -> 2.1.0"} << unconfirmed;
    QTest::newRow("ip-host-is-no-version")
        << QByteArray(R"({"runtime":{"setupUrl":"https://10.0.0.7/rel/Runtime_Setup.exe","setupSha256":"aa"}})")
        << false
        << QStringList{"Runtime：Runtime 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。"} << "";
    // If the folder 1.0.0 counted, it would contradict the member 2.0.0 and the offer would be
    // refused, as in the relabel row.
    QTest::newRow("version-in-folder-only")
        << QByteArray(R"({"editor":{"version":"2.0.0","setupUrl":"https://updates.example/1.0.0/Setup.exe","setupSha256":"aa"}})")
        << true << QStringList{"可更新项：Editor -> 2.0.0", "Editor 的版本 2.0.0 未经签名内容确认（已签名的 setupUrl 文件名中没有版本号）。"}
        << "";
    QTest::newRow("version-in-query-ignored")
        << QByteArray(R"({"runtime":{"setupUrl":"https://updates.example/rel/Setup.exe?v=3.0.0","setupSha256":"aa"}})")
        << false
        << QStringList{"Runtime：Runtime 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。"} << "";
    // A member that contradicts the file name is not overruled but refused: 9.9.9 against 1.0.0
    // gives no offer at all.
    QTest::newRow("relabel-against-file-name-refused")
        << QByteArray(R"({"runtime":{"version":"9.9.9","setupUrl":"https://127.0.0.1/rel/Vantrelr_Setup_1.0.0.exe",)"
                      R"("setupSha256":"aa"}})")
        << false
        << QStringList{"Runtime：Runtime 的版本与签名内容不符（version 9.9.9 differs from 1.0.0 in the signed setupUrl "
                       "https://127.0.0.1/rel/Vantrelr_Setup_1.0.0.exe），不提供此更新。"}
        << "";
    // The same rule for a relative path: the folder 3.9.9 is passed over, and 3.1.0 from the file
    // name needs no version member beside it.
    QTest::newRow("relative-file-name-version")
        << QByteArray(R"({"pythonTools":{"setupUrl":"py/3.9.9/Python_Setup_3.1.0.exe","setupSha256":"aa"}})")
        << true << QStringList{"可更新项：Python 工具 -> 3.1.0"} << unconfirmed;
}

void TestUpdateReplay::signedComponentVersion()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, offered);
    QFETCH(QStringList, lines);
    QFETCH(QString, absent);

    m_install.serve(m_install.sign(merged(FlowInstallation::baseManifest(), object(extra))));
    int mode = -1;
    QString shown;
    QVERIFY(runStart(&mode, &shown));

    QCOMPARE(mode, offered ? int(LauncherState::OnlineBanner) : int(LauncherState::None));
    // Split so that whole lines are compared: an expected "Runtime -> 2.1.0" would not match a
    // line that goes on after the version.
    const QStringList shownLines = shown.split(QLatin1Char('\n'));
    for (const QString &line : qAsConst(lines))
        QVERIFY2(shownLines.contains(line), qPrintable(line + QStringLiteral("\n--- shown:\n") + shown));
    if (!absent.isEmpty())
        QVERIFY2(!shown.contains(absent), qPrintable(shown));
    // The offer is logged with its lines, the unconfirmed version among them.
    if (offered)
        QVERIFY2(logText().contains(shown), qPrintable(logText()));
}

// Supplies a main() with a QCoreApplication, which gives an event loop without needing a display.
// The moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUpdateReplay)
#include "tst_updatereplay.moc"
