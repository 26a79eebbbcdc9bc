/*
 * Runs the window against the launcher service with a signed release, offered from a folder or by
 * a local HTTPS server, and follows it from banner to dialog to applied update. init() restores
 * the installed project and the offline release for each case; useOnlineOffer() swaps in the
 * server and has to run before the service starts. waitForOffer() starts the service and waits for
 * the prompt, then the case clicks the window's buttons while a callback answers the dialog.
 * Outcomes are read from the service, the recorded boxes, and the files left by the fake target
 * and installer.
 */
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "httpstestserver.h"
#include "launchertestsupport.h"
#include "ui/updateselectiondialog.h"
#include "updateoffer.h"
#include "updatewindowrig.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Mode = LauncherState::UpdatePromptMode;
using namespace UpdateWindowRig;

namespace {

// Names the project folder and its .yslib file. The package path lineA-2.0.0.zip and the expected
// fingerprint spell the name out, so a change here has to be made there too.
const char kProject[] = "lineA";
// Settings key that holds the fingerprint of a skipped online version, for example
// project:lineA:2.0.0|runtime:1.1.0. Empty means nothing was skipped.
const char kSkippedKey[] = "update/online_skipped_version_fingerprint";

// Has to list the items in the same order as kBoxesInLayoutOrder, because
// selectionDialogShowsOffer() pairs the two lists by index. Python tools come second here, ahead
// of the runtime.
QList<UpdateAvailability::Item> inLayoutOrder(const UpdateAvailability &items)
{
    return {items.project, items.pythonTools, items.runtime, items.launcher, items.editor};
}

// Ticks exactly the named boxes (those that are enabled) and accepts.
std::function<bool(QDialog *)> tickAndAccept(const QStringList &ticked)
{
    // The list is captured by value, so the callback stays usable after the caller's temporary
    // list is gone.
    return [ticked](QDialog *dialog) {
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            box->setChecked(ticked.contains(box->objectName()));
        // True accepts the dialog. Boxes missing from the list were cleared above, which matters
        // because available items start ticked; an empty list therefore accepts with nothing
        // chosen.
        return true;
    };
}

// Reads back the arguments the fake target was started with, one per line; a trailing newline adds
// no entry. The file is read anew on each call, so the cases can poll this until the target has
// written it.
QStringList targetArguments()
{
    return QString::fromUtf8(TestSupport::readFile(qEnvironmentVariable("FAKE_TARGET_OUT")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The cases use one sandbox, server, settings database and signing key. What a case may change on
// disk, in the environment or in the settings is put back by init(), so that a case can also run
// alone.
class TestUpdateWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void bannerOffers_data();
    void bannerOffers();
    void selectionDialogShowsOffer();
    void selectionAnswers_data();
    void selectionAnswers();
    void everyItemUnavailable();
    void busyWhileTaskRuns();
    void offerSummaryLoggedOncePerCheck();

private:
    bool waitForOffer(Rig &rig, Mode mode);
    void useOnlineOffer();
    QString projectFile() const;
    QString projectVersionOnDisk() const;

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    HttpsTestServer m_server;
    // Source of the packages, the signed manifest and the matching public key, so folder and
    // server offer the same release.
    UpdateOffer m_offer;
    // Plays the removable volume: VANTREL_UPDATE_ROOTS names this folder, and the release lies in
    // a subfolder of it.
    QTemporaryDir m_volume;
    QTemporaryDir m_onlineFiles;
    // Stays empty. Online cases use it as the update root, so that no offline release is found
    // beside the server's.
    QTemporaryDir m_noVolume;
    // Takes the files in which the fake target and installer record that they ran.
    QTemporaryDir m_outputs;
    QString m_offlineFolder;
};

void TestUpdateWindow::initTestCase()
{
    // Comes before the calls to AppPaths and the opening of the settings, so that neither is used
    // without the sandbox.
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
    QVERIFY(SettingsDatabase::instance().open());

    QVERIFY(m_offer.isValid());
    // The build folder is the installation root, so the configuration is the one beside the test.
    const QString keyPath = TestSupport::Sandbox::appDir() + QStringLiteral("/config/update.pub");
    // Pins down that the launcher's configuration folder is the one beside the test. Otherwise the
    // key and the version file below would go where the launcher does not look.
    QCOMPARE(AppPaths::configDir() + QStringLiteral("/update.pub"), keyPath);
    // The manifests are signed by m_offer, so its public key has to be in place before the first
    // check.
    QVERIFY(m_offer.installPublicKey(keyPath));
    QCOMPARE(AppPaths::updatePublicKeyPath(), keyPath);
    // The installed runtime is older than the one offered.
    QVERIFY(TestSupport::writeFile(TestSupport::Sandbox::appDir() + QStringLiteral("/config/release_version.json"),
                                   R"({"runtimePackageVersion": "1.0.0"})"));

    QVERIFY(installCatalogue());

    m_offlineFolder = m_volume.path() + QStringLiteral("/VantrelrUpdate");
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    // The fake programs learn from these variables where to write, and the cases read the same
    // variables to see what was started.
    qputenv("FAKE_TARGET_OUT", QFile::encodeName(m_outputs.filePath(QStringLiteral("target.txt"))));
    qputenv("FAKE_INSTALLER_OUT", QFile::encodeName(m_outputs.filePath(QStringLiteral("installer.txt"))));
    qputenv("FAKE_TARGET_END", "0");

    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestUpdateWindow::init()
{
    // A fresh installed project at 1.0.0 and a fresh offline folder for every case.
    QDir(QFileInfo(projectFile()).absolutePath()).removeRecursively();
    // A case that applied the update leaves the project at 2.0.0. Without this rewrite the next
    // one would not start from the older version it expects.
    QVERIFY(TestSupport::writeFile(projectFile(), UpdateOffer::projectJson(QLatin1String(kProject), "1.0.0")));
    QVERIFY(TestSupport::writeFile(QFileInfo(projectFile()).absolutePath() + QStringLiteral("/main.ys"), "// installed\n"));
    QDir(m_offlineFolder).removeRecursively();
    // Packages come before the manifest, the order in which the release is rebuilt elsewhere as
    // well.
    QVERIFY(m_offer.writePackages(m_offlineFolder, QLatin1String(kProject)));
    QVERIFY(m_offer.writeManifest(m_offlineFolder));

    // Returns to the offline source. useOnlineOffer() points these three variables at the server,
    // and they would otherwise carry over into the next case.
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_volume.path()));
    qunsetenv("VANTREL_UPDATE_HOST");
    qunsetenv("VANTREL_UPDATE_CA");
    // The online-skip row stores a fingerprint here, and the remind-later row after it expects an
    // empty value.
    SettingsDatabase::instance().setValue(QLatin1String(kSkippedKey), QString());
    // Cases check that these files are missing as proof that nothing was started, so leftovers of
    // an earlier run have to go.
    QFile::remove(qEnvironmentVariable("FAKE_TARGET_OUT"));
    QFile::remove(qEnvironmentVariable("FAKE_INSTALLER_OUT"));
    TestSupport::writeCorePlugin(true);
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));
}

void TestUpdateWindow::cleanupTestCase()
{
    qunsetenv("VANTREL_UPDATE_ROOTS");
    TestSupport::removeFakeTargets();
}

QString TestUpdateWindow::projectFile() const
{
    // arg() replaces both %1 at once: the path ends in /lineA/lineA.yslib.
    return AppPaths::projectsDir() + QStringLiteral("/%1/%1.yslib").arg(QLatin1String(kProject));
}

QString TestUpdateWindow::projectVersionOnDisk() const
{
    // Reads the file itself instead of asking the service, so it shows what an update really
    // wrote. A missing or broken file gives an empty string, which matches none of the expected
    // versions.
    const QJsonObject root = QJsonDocument::fromJson(TestSupport::readFile(projectFile())).object();
    return root.value(QStringLiteral("project")).toObject().value(QStringLiteral("version")).toString();
}

// Starts the launcher as at start-up and waits until the check has put up its offer.
bool TestUpdateWindow::waitForOffer(Rig &rig, Mode mode)
{
    rig.service->start();
    QElapsedTimer timer;
    timer.start();
    // qWait() keeps the event loop turning, without which the check could not make progress. The
    // loop gives up after 15 seconds and leaves the verdict to the return value.
    while (rig.service->updatePromptMode() != mode && timer.elapsed() < 15000)
        QTest::qWait(20);
    // The mode alone is not enough: the cases go on to click, so the countdown must have stopped
    // in RepairMode and no task may be running. The result is returned so that the caller's
    // QVERIFY ends the case.
    return rig.service->updatePromptMode() == mode && rig.service->state() == LauncherState::RepairMode
        && !rig.service->isUpdateTaskActive();
}

// The same release served by the test server instead of the offline folder.
void TestUpdateWindow::useOnlineOffer()
{
    // Rebuilt on each call. The packages are read into the responses below, so the server does not
    // depend on this folder afterwards.
    const QString folder = m_onlineFiles.filePath(QStringLiteral("release"));
    QDir(folder).removeRecursively();
    QVERIFY(m_offer.writePackages(folder, QLatin1String(kProject)));
    // Puts a body under the update path of the server. The paths are relative to the release, so
    // manifest, package and installer keep the same layout as on a volume.
    auto serve = [this](const QString &path, const QByteArray &body) {
        TestResponse response;
        response.body = body;
        m_server.setResponse(QStringLiteral("/Vantrelr/Update/") + path, response);
    };
    // The manifest is taken straight from m_offer, after writePackages(), and is not written to
    // the folder. Setting the package response again also replaces the hanging one from
    // busyWhileTaskRuns().
    serve(QStringLiteral("manifest.json"), m_offer.signedManifest());
    serve(QStringLiteral("pkg/lineA-2.0.0.zip"), TestSupport::readFile(folder + QStringLiteral("/pkg/lineA-2.0.0.zip")));
    serve(QLatin1String(UpdateOffer::kInstaller),
          TestSupport::readFile(folder + QLatin1Char('/') + QLatin1String(UpdateOffer::kInstaller)));

    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noVolume.path()));
    // The port comes from the running server, so it cannot be a constant. The CA certificate below
    // lets the client verify the test server's HTTPS connection.
    qputenv("VANTREL_UPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(m_server.httpsUrl(QString()).port()).toUtf8());
    qputenv("VANTREL_UPDATE_CA", QFile::encodeName(m_server.caCertificatePath()));
}

void TestUpdateWindow::bannerOffers_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("click");
    QTest::addColumn<bool>("remindShown");
    QTest::addColumn<QString>("skipText");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<Mode>("modeAfter");
    QTest::addColumn<QString>("storedFingerprint");
    QTest::addColumn<bool>("launched");

    const QString offline = QStringLiteral("检测到离线更新包，可在主界面选择「立即更新」或继续启动。");
    const QString online = QStringLiteral("发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。");
    // Skipping an offline offer launches what is installed: the mode drops to None and no
    // fingerprint is stored.
    QTest::newRow("offline-skip-launches-current")
        << false << "skipVersionButton" << false << "跳过并启动" << offline << LauncherState::None << "" << true;
    // Both online rows end in BadgeOnly without a launch. They differ in the settings: a skip
    // stores the fingerprint of project and runtime, a reminder stores nothing.
    QTest::newRow("online-skip-remembers-version")
        << true << "skipVersionButton" << true << "跳过此版本" << online << LauncherState::BadgeOnly
        << "project:lineA:2.0.0|runtime:1.1.0" << false;
    QTest::newRow("online-remind-later")
        << true << "remindLaterButton" << true << "跳过此版本" << online << LauncherState::BadgeOnly << "" << false;
}

void TestUpdateWindow::bannerOffers()
{
    QFETCH(bool, online);
    QFETCH(QString, click);
    QFETCH(bool, remindShown);
    QFETCH(QString, skipText);
    QFETCH(QString, lastLine);
    QFETCH(Mode, modeAfter);
    QFETCH(QString, storedFingerprint);
    QFETCH(bool, launched);

    // Has to come before the service is started in waitForOffer(), since the check takes its
    // source from the environment.
    if (online)
        useOnlineOffer();
    Rig rig = makeRig(projectFile());
    QVERIFY(waitForOffer(rig, online ? LauncherState::OnlineBanner : LauncherState::UsbBanner));

    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    const QString banner = rig.widget<QLabel>("bannerLabel")->text();
    QCOMPARE(banner, rig.service->updateSummary());
    // The summary may have lines before this one, so just its end is compared; the line before has
    // already matched the whole text with the service's.
    QVERIFY2(banner.endsWith(lastLine), qPrintable(banner));
    QCOMPARE(rig.widget<QPushButton>("updateNowButton")->text(), QStringLiteral("立即更新"));
    QCOMPARE(rig.widget<QPushButton>("remindLaterButton")->isVisible(), remindShown);
    QCOMPARE(rig.widget<QPushButton>("skipVersionButton")->text(), skipText);
    // An offer by itself blocks nothing. The same buttons are expected to be disabled in
    // busyWhileTaskRuns().
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(rig.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));

    rig.widget<QPushButton>(qPrintable(click))->click();

    // Compared without waiting, so the slot behind the button has to settle mode, banner and
    // setting before click() returns.
    QCOMPARE(rig.service->updatePromptMode(), modeAfter);
    QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
    QCOMPARE(SettingsDatabase::instance().value(QLatin1String(kSkippedKey)), storedFingerprint);
    if (launched) {
        // The target is a separate process, so its output is polled. Since no project was updated,
        // it must not be told to reload models.
        QTRY_VERIFY_WITH_TIMEOUT(targetArguments().contains(QStringLiteral("--locale=zh_CN")), 10000);
        QVERIFY(!targetArguments().contains(QStringLiteral("--reload-models")));
        // The skipped offer stays away while the target starts, runs and ends.
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->state(), LauncherState::Failed, 10000);
        QCOMPARE(rig.service->updatePromptMode(), LauncherState::None);
        QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
        QVERIFY(!rig.widget<QPushButton>("hasUpdateButton")->isVisible());
    } else {
        // The countdown paused for the offer goes on; the offer waits behind the badge.
        QCOMPARE(rig.service->state(), LauncherState::Countdown);
        // During the countdown the badge stays hidden; it shows once F8 has brought the window
        // back to RepairMode.
        QVERIFY(!rig.widget<QPushButton>("hasUpdateButton")->isVisible());
        QTest::keyClick(rig.window.get(), Qt::Key_F8);
        QCOMPARE(rig.service->state(), LauncherState::RepairMode);
        QCOMPARE(rig.service->updatePromptMode(), modeAfter);
        QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
        auto *badge = rig.widget<QPushButton>("hasUpdateButton");
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("有更新"));
        badge->click();
        // The badge leads to the same selection dialog as the update button, even for a version
        // that was skipped.
        QCOMPARE(rig.window->dialogsShown, 1);
    }
    QVERIFY(rig.window->boxes.isEmpty());
}

void TestUpdateWindow::selectionDialogShowsOffer()
{
    Rig rig = makeRig(projectFile());
    QVERIFY(waitForOffer(rig, LauncherState::UsbBanner));
    // Taken before the dialog opens, as the expected state of its boxes. Project and runtime are
    // the two parts that can be applied here.
    const UpdateAvailability items = rig.service->availableUpdateItems();
    QVERIFY(items.project.available);
    QVERIFY(items.runtime.available);
    QVERIFY(!items.launcher.available && !items.editor.available && !items.pythonTools.available);

    // Copies of what a box showed. The dialog is gone when the click returns, so widgets could not
    // be read afterwards.
    struct SeenBox
    {
        QString name;
        bool checked;
        bool enabled;
        QString toolTip;
        QString text;
    };
    QList<SeenBox> boxes; // in layout order
    QStringList labels;
    QStringList buttons;
    bool modal = false;
    bool wrapped = true;
    QWidget *parent = nullptr;
    QString title;
    // Called while the dialog is up. It just collects values: QCOMPARE and QVERIFY leave with a
    // bare return, which a function returning bool does not allow, so the checks follow after the
    // click.
    rig.window->answer = [&](QDialog *dialog) -> bool {
        title = dialog->windowTitle();
        modal = dialog->isModal();
        parent = dialog->parentWidget();
        QLayout *layout = dialog->layout();
        for (int i = 0; i < layout->count(); ++i) {
            // Null for spacers and nested layouts; qobject_cast passes null on, so such entries
            // are ignored.
            QWidget *widget = layout->itemAt(i)->widget();
            if (auto *box = qobject_cast<QCheckBox *>(widget)) {
                boxes << SeenBox{box->objectName(), box->isChecked(), box->isEnabled(), box->toolTip(), box->text()};
            } else if (auto *label = qobject_cast<QLabel *>(widget)) {
                // Starts as true and stays so while each label wraps; a single label without
                // wrapping turns it false.
                wrapped = wrapped && label->wordWrap();
                labels << label->text();
            } else if (auto *buttonBox = qobject_cast<QDialogButtonBox *>(widget)) {
                for (QAbstractButton *button : buttonBox->buttons()) {
                    const QDialogButtonBox::StandardButton which = buttonBox->standardButton(button);
                    // Named by role, because the caption of a standard button depends on language
                    // and platform. An unexpected button would enter the list under its caption
                    // and fail the comparison.
                    buttons << (which == QDialogButtonBox::Ok       ? QStringLiteral("ok")
                                : which == QDialogButtonBox::Cancel ? QStringLiteral("cancel")
                                                                    : button->text());
                }
            }
        }
        // False rejects the dialog, the same as pressing Cancel.
        return false;
    };

    rig.widget<QPushButton>("updateNowButton")->click();

    QCOMPARE(rig.window->dialogsShown, 1);
    QCOMPARE(title, QStringLiteral("选择更新内容"));
    QVERIFY(modal);
    QCOMPARE(parent, rig.window.get());
    QVERIFY(wrapped);
    // Checked before the loop, which uses one index for the boxes seen, the expected names and the
    // items.
    QCOMPARE(boxes.size(), kBoxesInLayoutOrder.size());
    const QList<UpdateAvailability::Item> expected = inLayoutOrder(items);
    for (int i = 0; i < boxes.size(); ++i) {
        const SeenBox &box = boxes.at(i);
        const UpdateAvailability::Item &item = expected.at(i);
        QCOMPARE(box.name, kBoxesInLayoutOrder.at(i));
        QVERIFY2(box.checked == item.available, qPrintable(box.name));
        QVERIFY2(box.enabled == item.available, qPrintable(box.name));
        QCOMPARE(box.toolTip, item.detail);
        QCOMPARE(box.text, item.available ? boxText(box.name) : boxText(box.name) + QStringLiteral("（不可用）"));
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("请选择需要更新的内容（可多选）："),
                                  QStringLiteral("说明：组件更新包会按勾选项提供安装引导。Python 工具优先于 Runtime/Editor "
                                                 "安装；Runtime/Editor/Launcher 安装器会按既定顺序拉起，建议在空闲时执行更新。")}));
    // The order of the buttons depends on the platform, so the list is sorted before it is
    // compared.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("cancel"), QStringLiteral("ok")}));
    QCOMPARE(items.launcher.detail, QStringLiteral("Launcher 未提供 setupUrl。"));
    // The dialog lives only while the slot runs.
    QVERIFY(rig.window->findChildren<UpdateSelectionDialog *>().isEmpty());

    // Cancelled: nothing starts and the offer stays.
    QVERIFY(!rig.service->isUpdateTaskActive());
    QCOMPARE(rig.service->state(), LauncherState::RepairMode);
    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    QVERIFY(rig.window->boxes.isEmpty());
}

void TestUpdateWindow::selectionAnswers_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("brokenZipHash");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("textStart");
    QTest::addColumn<QString>("textHas");
    QTest::addColumn<QString>("versionAfter");
    QTest::addColumn<bool>("installerRan");
    QTest::addColumn<bool>("reloadModels");

    const QStringList both{QStringLiteral("projectCheckBox"), QStringLiteral("runtimeCheckBox")};
    // Stands for no box at all; selectionAnswers() takes a negative icon as the sign that the
    // controller and the window must stay silent.
    const int none = -1;
    QTest::newRow("cancelled") << both << false << false << none << "" << "" << "" << "1.0.0" << false << false;
    QTest::newRow("nothing-ticked") << QStringList() << true << false << int(QMessageBox::Warning) << "未选择更新内容"
                                    << "请至少勾选一项更新内容。" << "" << "1.0.0" << false << false;
    // Models are reloaded when the project itself changed. This row expects --reload-models, while
    // runtime-only launches without it.
    QTest::newRow("project-and-runtime")
        << both << true << false << int(QMessageBox::Information) << "更新完成" << "项目更新已完成。"
        << "Runtime 安装包已自动启动" << "2.0.0" << true << true;
    QTest::newRow("runtime-only") << QStringList{QStringLiteral("runtimeCheckBox")} << true << false
                                  << int(QMessageBox::Information) << "更新完成" << "已跳过项目更新。"
                                  << "Runtime 安装包已自动启动" << "1.0.0" << true << false;
    // Both parts are ticked, yet the installer must not run: a project that fails its hash check
    // stops the update before the runtime's turn.
    QTest::newRow("project-hash-mismatch") << both << true << true << int(QMessageBox::Warning) << "校验失败"
                                           << "[hash] Update zip hash failed" << "" << "1.0.0" << false << false;
}

void TestUpdateWindow::selectionAnswers()
{
    QFETCH(QStringList, ticked);
    QFETCH(bool, accept);
    QFETCH(bool, brokenZipHash);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, textStart);
    QFETCH(QString, textHas);
    QFETCH(QString, versionAfter);
    QFETCH(bool, installerRan);
    QFETCH(bool, reloadModels);

    if (brokenZipHash) {
        QDir(m_offlineFolder).removeRecursively();
        // Writes the release again with a hash of 64 zeros for the project package. The manifest
        // is signed afterwards, so the offer still appears and the mismatch comes up during the
        // apply.
        QVERIFY(m_offer.writePackages(m_offlineFolder, QLatin1String(kProject), QString(64, QLatin1Char('0'))));
        QVERIFY(m_offer.writeManifest(m_offlineFolder));
    }
    Rig rig = makeRig(projectFile());
    QVERIFY(waitForOffer(rig, LauncherState::UsbBanner));
    const std::function<bool(QDialog *)> answer = tickAndAccept(ticked);
    // The boxes are ticked first and accept decides afterwards. The cancelled row therefore has a
    // valid choice in the dialog and still must start nothing.
    rig.window->answer = [&](QDialog *dialog) { return answer(dialog) && accept; };

    // Both spies exist before the click, because signals sent during it would be missed otherwise.
    QSignalSpy answered(rig.service.get(), &LauncherService::applyUpdateFinished);
    QSignalSpy taskActive(rig.service.get(), &LauncherService::updateTaskActiveChanged);
    rig.widget<QPushButton>("updateNowButton")->click();
    QCOMPARE(rig.window->dialogsShown, 1);

    if (icon < 0) {
        // Nothing was asked of the controller: a refusal would be answered, and a task announced,
        // before the click returns.
        QCOMPARE(answered.count(), 0);
        QCOMPARE(taskActive.count(), 0);
        QVERIFY(rig.window->boxes.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->boxes.isEmpty(), 20000);
        QCOMPARE(rig.window->boxes.size(), 1);
        const WindowProbe::Box box = rig.window->boxes.first();
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.title, title);
        // An empty textStart or textHas matches any text, so rows without a demand leave the
        // column empty.
        QVERIFY2(box.text.startsWith(textStart), qPrintable(box.text));
        QVERIFY2(box.text.contains(textHas), qPrintable(box.text));
        // A decided update brings the line back up before anyone reads its result, and the
        // result does not wait for an answer; a failure is a box the operator answers.
        const bool decided = icon == QMessageBox::Information;
        QCOMPARE(box.blocking, !decided);
        if (decided)
            QVERIFY2(box.logWhenShown.contains(QLatin1String(" Launching ")), qPrintable(box.logWhenShown));
    }
    // The result box may come up while the task is still winding down, so the end is awaited
    // before panel and project file are checked.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isUpdateTaskActive(), 10000);
    QVERIFY(!rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(projectVersionOnDisk(), versionAfter);

    if (installerRan)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(qEnvironmentVariable("FAKE_INSTALLER_OUT")), 10000);
    else
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("FAKE_INSTALLER_OUT")));
    // Information marks the rows in which the update was decided, and those go on to launch the
    // target. In the others the window stays in RepairMode with the offer still up.
    const bool launched = icon == QMessageBox::Information;
    if (launched) {
        QTRY_VERIFY_WITH_TIMEOUT(targetArguments().contains(QStringLiteral("--locale=zh_CN")), 10000);
        // Can be compared at once: the wait above has already seen the target's arguments.
        QCOMPARE(targetArguments().contains(QStringLiteral("--reload-models")), reloadModels);
    } else {
        QCOMPARE(rig.service->state(), LauncherState::RepairMode);
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("FAKE_TARGET_OUT")));
        QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    }
}

void TestUpdateWindow::everyItemUnavailable()
{
    Rig rig = makeRig(projectFile());
    QVERIFY(waitForOffer(rig, LauncherState::UsbBanner));
    // The packages vanish after the check: nothing offered can be applied any more.
    QVERIFY(QDir(m_offlineFolder + QStringLiteral("/pkg")).removeRecursively());
    // With the package folder and the installer gone, both parts that were available have lost
    // their files. The dialog has to look again when it opens instead of using the result of the
    // check.
    QVERIFY(QFile::remove(m_offlineFolder + QLatin1Char('/') + QLatin1String(UpdateOffer::kInstaller)));

    // The pointers are used for their number alone; the boxes die with the dialog before the click
    // returns.
    QList<QCheckBox *> seen;
    bool allOff = true;
    rig.window->answer = [&](QDialog *dialog) {
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
            seen << box;
            allOff = allOff && !box->isChecked() && !box->isEnabled() && !box->toolTip().isEmpty()
                && box->text() == boxText(box->objectName()) + QStringLiteral("（不可用）");
        }
        // Accepted with nothing ticked, so the window answers with the same box as in the
        // nothing-ticked row and starts no task.
        return true;
    };
    rig.widget<QPushButton>("updateNowButton")->click();

    QCOMPARE(seen.size(), kBoxesInLayoutOrder.size());
    QVERIFY(allOff);
    QCOMPARE(rig.window->boxes.size(), 1);
    QCOMPARE(rig.window->boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(rig.window->boxes.first().title, QStringLiteral("未选择更新内容"));
    QCOMPARE(rig.window->boxes.first().text, QStringLiteral("请至少勾选一项更新内容。"));
    QVERIFY(!rig.service->isUpdateTaskActive());
    QCOMPARE(rig.service->state(), LauncherState::RepairMode);
}

void TestUpdateWindow::offerSummaryLoggedOncePerCheck()
{
    Rig rig = makeRig(projectFile());
    // The log is one instance for the process and may hold summaries of earlier cases. Counting
    // starts behind the lines present before the service is started.
    const int first = LauncherLog::instance().lines().size();
    QVERIFY(waitForOffer(rig, LauncherState::UsbBanner));
    // Counts the lines since then that contain the summary text, reading the log anew on each
    // call.
    const auto summaries = [first]() {
        return LauncherLog::instance().lines().mid(first).filter(QStringLiteral("已验证的更新可用")).size();
    };
    QCOMPARE(summaries(), 1);

    // Every countdown tick and language switch refreshes the status, which evaluates the offer
    // again; and the launch after "skip" does it once more.
    for (int tick = 0; tick < 5; ++tick)
        rig.service->refreshStatus();
    // Skipping the offline offer launches the installed version. Waiting for the target's
    // arguments makes sure that launch has happened before the lines are counted again.
    rig.widget<QPushButton>("skipVersionButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(targetArguments().contains(QStringLiteral("--locale=zh_CN")), 10000);
    QCOMPARE(summaries(), 1);
}

void TestUpdateWindow::busyWhileTaskRuns()
{
    useOnlineOffer();
    // The project package never arrives, so the apply stays in its download until cancelled.
    TestResponse hang;
    hang.hang = true;
    // Has to follow useOnlineOffer(), which put the real package under this path. The manifest is
    // still served, so the offer appears as usual.
    m_server.setResponse(QStringLiteral("/Vantrelr/Update/pkg/lineA-2.0.0.zip"), hang);
    Rig rig = makeRig(projectFile());
    QVERIFY(waitForOffer(rig, LauncherState::OnlineBanner));
    rig.window->answer = tickAndAccept({QStringLiteral("projectCheckBox")});

    rig.widget<QPushButton>("updateNowButton")->click();
    // The task has to be registered by the time the click returns. The title below is polled,
    // because the download phase is reached later.
    QVERIFY(rig.service->isUpdateTaskActive());
    const QString task = rig.service->currentUpdateTaskId();
    QVERIFY2(task.startsWith(QLatin1String("apply_")), qPrintable(task));
    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务：下载"));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), QStringLiteral("下载项目更新包…"));
    QVERIFY(rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(!rig.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));

    // The entry points cannot open a second dialog while the task runs.
    QVERIFY(QMetaObject::invokeMethod(rig.window.get(), "onHasUpdateEntry"));
    QCOMPARE(rig.window->dialogsShown, 1);
    QCOMPARE(rig.window->boxes.size(), 1);
    QCOMPARE(rig.window->boxes.first().icon, QMessageBox::Information);
    QCOMPARE(rig.window->boxes.first().title, QStringLiteral("更新进行中"));
    QCOMPARE(rig.window->boxes.first().text, QStringLiteral("当前已有更新任务在执行，请等待完成或取消后再试。"));

    rig.widget<QPushButton>("cancelTaskButton")->click();
    // The second box is the result of the cancelled task; the first is the notice from above,
    // which stays in the list.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->boxes.size(), 2, 15000);
    QCOMPARE(rig.window->boxes.last().icon, QMessageBox::Warning);
    QCOMPARE(rig.window->boxes.last().title, QStringLiteral("已取消"));
    QCOMPARE(rig.window->boxes.last().text, QStringLiteral("更新任务已取消。"));
    QTRY_VERIFY(!rig.service->isUpdateTaskActive());
    QVERIFY(!rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(rig.service->state(), LauncherState::RepairMode);
    // Cancelling does not use up the offer: the banner returns, the buttons work again and the
    // project stays at 1.0.0.
    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(rig.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));
    QCOMPARE(projectVersionOnDisk(), QStringLiteral("1.0.0"));
}

QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
