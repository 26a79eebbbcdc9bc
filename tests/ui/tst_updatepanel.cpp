/*
 * Drives the launcher window through a fake launcher and checks what it shows: banner texts, the
 * task panel and the result boxes. The selection dialog is built directly, without a window. A
 * typical case makes a new rig, pushes an offer, a report or an answer into rig.launcher and reads
 * the widgets back by object name. Sandbox, project file and update environment are set up once
 * and shared, while the language returns to Chinese before each row. Texts that follow a language
 * change are polled, since the rewrite may need the event loop.
 */
#include "env/apppaths.h"
#include "env/localemanager.h"
#include "launchertestsupport.h"
#include "ui/updateselectiondialog.h"
#include "updatewindowrig.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <limits>

// The update parts of the window that need no real offer: texts of the banner without a summary,
// the boxes of the selection dialog, the task panel and the result box.

using namespace UpdateWindowRig;

// QtTest calls initTestCase() first and init() before each test function and each row of a data
// table. The cases share one process, so a process-wide setting that one of them changes has to be
// restored in init() or it reaches the next.
class TestUpdatePanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bannerFallbackTexts_data();
    void bannerFallbackTexts();
    void dialogItems_data();
    void dialogItems();
    void taskPanelReports_data();
    void taskPanelReports();
    void otherTaskIgnored();
    void languageChangeRewritesPanel_data();
    void languageChangeRewritesPanel();
    void resultTitles_data();
    void resultTitles();
    void successNoticeDoesNotWait();

private:

    // As the first member it is destroyed last, after the temporary folder below.
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // An empty folder for VANTREL_UPDATE_ROOTS. QTemporaryDir deletes it on destruction, so it has
    // to live as long as the cases run.
    QTemporaryDir m_noUpdates;
    // Written once and shared by the rigs; a case that altered the file would affect those after
    // it.
    QString m_project;
};

void TestUpdatePanel::initTestCase()
{
    // Comes before ensureLayout() and projectsDir(), so that paths are asked for once the sandbox
    // stands. A failed QVERIFY in this function makes QtTest skip the test functions.
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    // No offer is ever found: these cases make their own.
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noUpdates.path()));
    // A host inherited from the shell could bring in an online offer, so the variable is removed.
    qunsetenv("VANTREL_UPDATE_HOST");
    AppPaths::ensureLayout();
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));

    QVERIFY(installCatalogue());
}

void TestUpdatePanel::init()
{
    // LocaleManager is one instance for the process, and rows such as
    // offline-after-switch-to-english leave it on en. Without this reset the next row would start
    // in English and miss its Chinese texts.
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));
}

// Four rows cross the two kinds of offer with staying in Chinese and switching to English. The
// remind button belongs to the online offer alone, and the skip button changes its wording with
// the kind.
void TestUpdatePanel::bannerFallbackTexts_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("switchTo"); // empty: the language stays Chinese
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remindShown");
    QTest::addColumn<QString>("skipText");

    QTest::newRow("offline") << true << "" << "检测到离线更新包，建议尽快更新。" << false << "跳过并启动";
    QTest::newRow("online") << false << "" << "发现在线更新，可选择立即更新或稍后处理。" << true << "跳过此版本";
    QTest::newRow("offline-after-switch-to-english")
        << true << "en" << "An offline update package was found. Updating soon is recommended." << false
        << "Skip and launch";
    QTest::newRow("online-after-switch-to-english")
        << false << "en" << "An online update is available. Update now or deal with it later." << true
        << "Skip this version";
}

void TestUpdatePanel::bannerFallbackTexts()
{
    QFETCH(bool, offline);
    QFETCH(QString, switchTo);
    QFETCH(QString, text);
    QFETCH(bool, remindShown);
    QFETCH(QString, skipText);

    // An offer without a summary text; a real check always writes one.
    FakeRig rig = makeFakeRig(m_project);
    // The prompt mode has to match the kind of offer. The locale is switched after the banner is
    // up, so the English rows test the rewriting of a visible banner, not its first drawing.
    rig.launcher->offer(offline, offline ? LauncherState::UsbBanner : LauncherState::OnlineBanner);
    if (!switchTo.isEmpty())
        LocaleManager::instance().setLocale(switchTo);

    // Polls while processing events, which leaves room for a rewrite that arrives through the
    // event loop. The two checks after it compare at once and rely on the label having changed
    // already.
    QTRY_COMPARE(rig.widget<QLabel>("bannerLabel")->text(), text);
    QCOMPARE(rig.widget<QPushButton>("remindLaterButton")->isVisible(), remindShown);
    QCOMPARE(rig.widget<QPushButton>("skipVersionButton")->text(), skipText);
}

// The suffix needs both an unavailable item and a detail: false with a text gives the caption plus
// （不可用）, false with an empty text gives the bare caption.
void TestUpdatePanel::dialogItems_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("available-with-detail") << true << "可更新到 2.0.0。" << "";
    QTest::newRow("available-without-detail") << true << "" << "";
    QTest::newRow("unavailable-with-detail") << false << "Editor 未提供 setupUrl。" << "（不可用）";
    QTest::newRow("unavailable-without-detail") << false << "" << "";
}

void TestUpdatePanel::dialogItems()
{
    QFETCH(bool, available);
    QFETCH(QString, detail);
    QFETCH(QString, suffix);

    const UpdateAvailability::Item item{available, detail};
    // One item fills the five places, so a row describes the whole dialog and the member order
    // does not matter here.
    const UpdateAvailability items{item, item, item, item, item};
    UpdateSelectionDialog dialog(items);

    for (const QString &name : kBoxesInLayoutOrder) {
        auto *box = dialog.findChild<QCheckBox *>(name);
        QVERIFY2(box, qPrintable(name));
        QCOMPARE(box->text(), boxText(name) + suffix);
        // Availability drives both states: an available item starts ticked and can be changed, an
        // unavailable one starts clear and locked.
        QCOMPARE(box->isChecked(), available);
        QCOMPARE(box->isEnabled(), available);
        QCOMPARE(box->toolTip(), detail);
    }
    // Read without touching a box, so this is the default selection: five times true for an
    // available item, five times false otherwise.
    const UpdateSelection chosen = dialog.selection();
    QCOMPARE(QList<bool>({chosen.project, chosen.runtime, chosen.launcher, chosen.editor, chosen.pythonTools}),
             QList<bool>({available, available, available, available, available}));
}

// Covers the way from report to panel: the phase gives the title, a known step or the task's own
// text gives the second line, and the percent picks the form of the bar. A negative percent means
// busy.
void TestUpdatePanel::taskPanelReports_data()
{
    using Phase = UpdateTaskProgress::Phase;
    using Detail = UpdateTaskProgress::Detail;
    using Reports = QList<UpdateTaskProgress>;
    // Reports delivered in order; the panel shows the last one.
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("phaseText");
    QTest::addColumn<QString>("detailText");
    QTest::addColumn<int>("percent"); // -1: the busy form

    QTest::newRow("percent-37") << Reports{{Phase::Download, Detail::DownloadProject, 37}} << "下载" << "下载项目更新包…" << 37;
    // Going from 37 back to -1 has to leave the percentage form; a bar that stayed at 37 would
    // fail.
    QTest::newRow("busy-after-37") << Reports{{Phase::Download, Detail::DownloadProject, 37},
                                              {Phase::Download, Detail::DownloadProject, -1}}
                                   << "下载" << "下载项目更新包…" << -1;
    QTest::newRow("percent-after-busy") << Reports{{Phase::Verify, Detail::VerifyOk, -1}, {Phase::Verify, Detail::VerifyOk, 100}}
                                        << "校验" << "项目包校验完成" << 100;
    // 250 is cut to the end of the bar, so value and text both say 100.
    QTest::newRow("percent-past-100-full-bar") << Reports{{Phase::Download, Detail::DownloadProject, 250}} << "下载"
                                               << "下载项目更新包…" << 100;
    // The smallest int shows that negative numbers other than -1 mean busy too. If that second
    // report were dropped, the 37 before it would still be on the bar.
    QTest::newRow("very-negative-percent-busy")
        << Reports{{Phase::Download, 37, QString()}, {Phase::Download, std::numeric_limits<int>::min(), QString()}}
        << "下载" << "" << -1;
    QTest::newRow("copy-from-offline-folder-percent")
        << Reports{{Phase::Copy, Detail::CopyProject, -1}, {Phase::Copy, Detail::CopyProject, 42}} << "复制"
        << "从离线更新目录复制项目更新包…" << 42;
    // These reports give no percent at all, and the panel is expected to show them as busy.
    QTest::newRow("apply-extracting") << Reports{{Phase::Apply, Detail::ExtractProject}} << "apply" << "解压项目更新包…" << -1;
    QTest::newRow("apply-validating") << Reports{{Phase::Apply, Detail::ValidateProject}} << "apply" << "校验解压后的项目…"
                                      << -1;
    QTest::newRow("apply-shown-as-is") << Reports{{Phase::Apply, -1, QStringLiteral("Project updated")}} << "apply"
                                       << "Project updated" << -1;
    QTest::newRow("check-verify-manifest") << Reports{{Phase::Check, Detail::VerifyManifest}} << "检查更新"
                                           << "校验 manifest…" << -1;
    QTest::newRow("check-fetch-manifest") << Reports{{Phase::Check, Detail::FetchManifest}} << "检查更新"
                                          << "拉取并校验 manifest…" << -1;
    QTest::newRow("verify-fail") << Reports{{Phase::Verify, Detail::VerifyFail}} << "校验" << "项目包校验失败" << -1;
    QTest::newRow("setup-prepare") << Reports{{Phase::Setup, Detail::SetupPrepare}} << "安装组件" << "准备组件安装包…" << -1;
    // A task's own text is shown as it came, never read as one of the steps.
    QTest::newRow("text-like-a-step-as-it-came") << Reports{{Phase::Setup, 12, QStringLiteral("detail:setup-prepare")}}
                                                 << "安装组件" << "detail:setup-prepare" << 12;
    QTest::newRow("capital-prefix-unchanged") << Reports{{Phase::Setup, 12, QStringLiteral("Detail:custom text")}}
                                              << "安装组件" << "Detail:custom text" << 12;
    // Zero is a real percentage: the bar stands at 0%, not in its busy form.
    QTest::newRow("check-with-text") << Reports{{Phase::Check, 0, QStringLiteral("Runtime installer started")}}
                                     << "检查更新" << "Runtime installer started" << 0;
}

void TestUpdatePanel::taskPanelReports()
{
    QFETCH(QList<UpdateTaskProgress>, reports);
    QFETCH(QString, phaseText);
    QFETCH(QString, detailText);
    QFETCH(int, percent);

    FakeRig rig = makeFakeRig(m_project);
    const QString task = QStringLiteral("apply_0a1b2c3d");
    // A task has to be running first, because report() is given no task id.
    rig.launcher->runTask(task, true);
    for (const UpdateTaskProgress &report : reports)
        rig.launcher->report(report);

    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QVERIFY(rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务：%1").arg(phaseText));
    // The id stays in the log.
    QVERIFY(!rig.widget<QLabel>("taskTitleLabel")->text().contains(task));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), detailText);
    // A range of 0 to 0 is how QProgressBar is told to show a busy indicator, so the text is
    // compared with a fixed wording instead of a number.
    if (percent < 0) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
        QCOMPARE(bar->text(), QStringLiteral("进行中…"));
    } else {
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), percent);
        QCOMPARE(bar->text(), QStringLiteral("%1%").arg(percent));
    }
}

// Emits progress under another task's id and expects the window to tell the two apart: setup at 80
// must leave the title at the download and the bar at 37.
void TestUpdatePanel::otherTaskIgnored()
{
    FakeRig rig = makeFakeRig(m_project);
    rig.launcher->runTask(QStringLiteral("apply_0a1b2c3d"), true);
    rig.launcher->report({UpdateTaskProgress::Phase::Download, UpdateTaskProgress::Detail::DownloadProject, 37});

    // A late report of an earlier task reaches the window only if someone emits it directly.
    emit rig.launcher->updateTaskProgressChanged(
        QStringLiteral("setup_0badf00d"),
        {UpdateTaskProgress::Phase::Setup, UpdateTaskProgress::Detail::SetupPrepare, 80});

    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QCOMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务：下载"));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), QStringLiteral("下载项目更新包…"));
    QCOMPARE(bar->value(), 37);

    // Nor does it become the report the panel is rewritten from.
    LocaleManager::instance().setLocale(QStringLiteral("en"));
    // The new title is built from the report the window kept. Had the stray one replaced it, the
    // title would name the setup phase.
    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("Update task: Downloading"));
}

void TestUpdatePanel::languageChangeRewritesPanel_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("busyText");

    QTest::newRow("to-english") << "zh_CN" << "en" << "Update task: Downloading"
                                << "Downloading the project update package…" << "In progress…";
    QTest::newRow("to-chinese") << "en" << "zh_CN" << "更新任务：下载" << "下载项目更新包…" << "进行中…";
}

void TestUpdatePanel::languageChangeRewritesPanel()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, busyText);

    // Set before the rig is built, so that the window is created in the starting language.
    LocaleManager::instance().setLocale(from);
    FakeRig rig = makeFakeRig(m_project);
    rig.launcher->runTask(QStringLiteral("apply_0a1b2c3d"), true);
    rig.launcher->report({UpdateTaskProgress::Phase::Download, UpdateTaskProgress::Detail::DownloadProject, 40});
    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QCOMPARE(bar->value(), 40);

    LocaleManager::instance().setLocale(to);

    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), title);
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), detail);
    // After the switch the bar is expected in its busy form: the 40 seen above is gone and the
    // maximum is 0.
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->text(), busyText);
    QVERIFY(rig.widget<QWidget>("updateTaskPanel")->isVisible());
}

void TestUpdatePanel::resultTitles_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("outcome"); // what the controller reports beside the text
    QTest::addColumn<QString>("details");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");

    const int info = QMessageBox::Information;
    const int warn = QMessageBox::Warning;
    // Fills in locale and outcome and returns the row, so that the caller streams the remaining
    // three columns. The outcome travels as an int and is cast back in resultTitles().
    const auto row = [](const char *name, const char *locale, UpdateOutcome outcome) -> QTestData & {
        return QTest::newRow(name) << QString::fromLatin1(locale) << int(outcome);
    };
    row("success", "zh_CN", UpdateOutcome::Ok) << "项目更新已完成。\n[hash] noted" << info << "更新完成";
    row("network", "zh_CN", UpdateOutcome::Network) << "[network] Unable to resolve update zip: timeout" << warn
                                                    << "网络错误";
    row("hash", "zh_CN", UpdateOutcome::Hash) << "[hash] Update zip hash failed: mismatch" << warn << "校验失败";
    row("verify", "zh_CN", UpdateOutcome::Verify) << "[verify] Apply pre-check signature failed: bad" << warn
                                                  << "验签失败";
    row("cancelled", "zh_CN", UpdateOutcome::Cancelled) << "更新任务已取消。" << warn << "已取消";
    // Extract and Refused have no title of their own and share the general failure title.
    row("extract", "zh_CN", UpdateOutcome::Extract) << "Extract failed: broken archive" << warn << "更新失败";
    row("refused", "zh_CN", UpdateOutcome::Refused) << "未选择任何更新内容。" << warn << "更新失败";
    // Words in the text decide nothing: a project path or a server's message may hold them.
    row("marker-in-a-path", "zh_CN", UpdateOutcome::Hash)
        << "[hash] Update zip hash failed: D:/[network]/取消/demo.zip" << warn << "校验失败";
    row("cancel-word-in-a-failure", "en", UpdateOutcome::Extract)
        << "Extract failed: C:/Cancel requested/demo.zip" << warn << "Update failed";
    row("english-cancelled", "en", UpdateOutcome::Cancelled) << "Update task cancelled." << warn << "Cancelled";
    row("english-success", "en", UpdateOutcome::Ok) << "Project update finished." << info << "Update complete";
}

void TestUpdatePanel::resultTitles()
{
    QFETCH(QString, locale);
    QFETCH(int, outcome);
    QFETCH(QString, details);
    QFETCH(int, icon);
    QFETCH(QString, title);

    LocaleManager::instance().setLocale(locale);
    FakeRig rig = makeFakeRig(m_project);
    // Changed behind the window's back: only the refresh after the box shows it.
    rig.launcher->offered = true;
    rig.launcher->mode = LauncherState::OnlineBanner;
    // Fixes the starting point: a banner that was up from the beginning would satisfy the last
    // check for the wrong reason.
    QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());

    rig.launcher->answerRequest(UpdateOutcome(outcome), details);

    QCOMPARE(rig.window->boxes.size(), 1);
    QCOMPARE(int(rig.window->boxes.first().icon), icon);
    QCOMPARE(rig.window->boxes.first().title, title);
    QCOMPARE(rig.window->boxes.first().text, details);
    // A success is a notice that does not block; a box with the warning icon does.
    QCOMPARE(rig.window->boxes.first().blocking, icon != QMessageBox::Information);
    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
}

void TestUpdatePanel::successNoticeDoesNotWait()
{
    FakeRig rig = makeFakeRig(m_project);
    // Makes the window show a real QMessageBox for the notice instead of recording it, which is
    // why boxes stays empty below.
    rig.window->realNotices = true;

    // The signal returns with the box still open: a modal box would only return once answered.
    rig.launcher->answerRequest(UpdateOutcome::Ok, QStringLiteral("项目更新已完成。"));
    auto *notice = rig.window->findChild<QMessageBox *>(QStringLiteral("noticeBox"));
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    QCOMPARE(notice->text(), QStringLiteral("项目更新已完成。"));
    QVERIFY(rig.window->boxes.isEmpty());

    // Answered later, it goes away by itself.
    QPointer<QMessageBox> watched(notice);
    // QPointer turns null once the box is destroyed. That may wait for the event loop, hence the
    // polling.
    notice->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(watched.isNull());
}

// The Q_OBJECT class is declared in this source file, so the moc output has to be included after
// it to supply the meta-object.
QTEST_MAIN(TestUpdatePanel)
#include "tst_updatepanel.moc"
