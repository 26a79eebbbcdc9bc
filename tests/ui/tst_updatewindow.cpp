#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "httpstestserver.h"
#include "launchertestsupport.h"
#include "ui/updateselectiondialog.h"
#include "updateoffer.h"
#include "windowprobe.h"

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

using Mode = LauncherService::UpdatePromptMode;

namespace {

const char kProject[] = "lineA";
const char kSkippedKey[] = "update/online_skipped_version_fingerprint";

const QStringList kBoxesInLayoutOrder = {
    QStringLiteral("projectCheckBox"),  QStringLiteral("pythonToolsCheckBox"), QStringLiteral("runtimeCheckBox"),
    QStringLiteral("launcherCheckBox"), QStringLiteral("editorCheckBox"),
};

const QStringList kTaskGuardedButtons = {
    QStringLiteral("updateNowButton"), QStringLiteral("remindLaterButton"), QStringLiteral("skipVersionButton"),
    QStringLiteral("hasUpdateButton"), QStringLiteral("launchNowButton"),
};

QString boxText(const QString &name)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("projectCheckBox"), QStringLiteral("更新项目（USER/projects）")},
        {QStringLiteral("runtimeCheckBox"), QStringLiteral("更新 Runtime 组件")},
        {QStringLiteral("launcherCheckBox"), QStringLiteral("更新 Launcher 组件")},
        {QStringLiteral("editorCheckBox"), QStringLiteral("更新 Editor 组件")},
        {QStringLiteral("pythonToolsCheckBox"), QStringLiteral("更新 Python 工具 (Black/Ruff)")},
    };
    return texts.value(name);
}

QList<UpdateAvailability::Item> inLayoutOrder(const UpdateAvailability &items)
{
    return {items.project, items.pythonTools, items.runtime, items.launcher, items.editor};
}

// The window with its own dialogs answered in place as well.
class DialogProbe : public WindowProbe
{
public:
    using WindowProbe::WindowProbe;

    std::function<bool(QDialog *)> answer; // none: the dialog is cancelled
    int dialogsShown = 0;

protected:
    bool runDialog(QDialog *dialog) override
    {
        ++dialogsShown;
        return answer ? answer(dialog) : false;
    }
};

// Ticks exactly the named boxes (those that are enabled) and accepts.
std::function<bool(QDialog *)> tickAndAccept(const QStringList &ticked)
{
    return [ticked](QDialog *dialog) {
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            box->setChecked(ticked.contains(box->objectName()));
        return true;
    };
}

QStringList targetArguments()
{
    return QString::fromUtf8(TestSupport::readFile(qEnvironmentVariable("FAKE_TARGET_OUT")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The controller and its window, torn down window first.
struct Rig
{
    std::unique_ptr<LauncherService> service;
    std::unique_ptr<DialogProbe> window;

    template <typename T>
    T *widget(const char *name) const
    {
        return window->widget<T>(name);
    }
};

class TestUpdateWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void bannerOffers_data();
    void bannerOffers();
    void bannerFallbackTexts_data();
    void bannerFallbackTexts();
    void selectionDialogShowsOffer();
    void selectionAnswers_data();
    void selectionAnswers();
    void everyItemUnavailable();
    void dialogItems_data();
    void dialogItems();
    void busyWhileTaskRuns();
    void taskPanelReports_data();
    void taskPanelReports();
    void otherTaskIgnored();
    void languageChangeRewritesPanel_data();
    void languageChangeRewritesPanel();
    void resultTitles_data();
    void resultTitles();

private:
    Rig makeRig();
    bool waitForOffer(Rig &rig, Mode mode);
    void useOnlineOffer();
    QString projectFile() const;
    QString projectVersionOnDisk() const;

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    HttpsTestServer m_server;
    UpdateOffer m_offer;
    QTemporaryDir m_volume;
    QTemporaryDir m_onlineFiles;
    QTemporaryDir m_noVolume;
    QTemporaryDir m_outputs;
    QString m_offlineFolder;
};

void TestUpdateWindow::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    // The key is looked up in the installation root's configuration. An empty src folder makes
    // this test's own folder the root, so the key never lands in the repository around it.
    QVERIFY(QDir().mkpath(TestSupport::Sandbox::appDir() + QStringLiteral("/src")));
    AppPaths::ensureLayout();
    QCOMPARE(AppPaths::rootDir(), TestSupport::Sandbox::appDir());
    QVERIFY(SettingsDatabase::instance().open());

    QVERIFY(m_offer.isValid());
    const QString keyPath = AppPaths::configDir() + QStringLiteral("/update.pub");
    QVERIFY(m_offer.installPublicKey(keyPath));
    QCOMPARE(AppPaths::updatePublicKeyPath(), keyPath);
    // The installed runtime is older than the one offered.
    QVERIFY(TestSupport::writeFile(TestSupport::Sandbox::appDir() + QStringLiteral("/config/release_version.json"),
                                   R"({"runtimePackageVersion": "1.0.0"})"));

    const QString built = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
    const QString installed = TestSupport::Sandbox::appDir() + QStringLiteral("/translations/vantrel_en.qm");
    QFile::remove(installed);
    QDir().mkpath(QFileInfo(installed).absolutePath());
    QVERIFY2(QFile::copy(built, installed), qPrintable(built));

    m_offlineFolder = m_volume.path() + QStringLiteral("/VantrelrUpdate");
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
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
    QVERIFY(TestSupport::writeFile(projectFile(), UpdateOffer::projectJson(QLatin1String(kProject), "1.0.0")));
    QVERIFY(TestSupport::writeFile(QFileInfo(projectFile()).absolutePath() + QStringLiteral("/main.ys"), "// installed\n"));
    QDir(m_offlineFolder).removeRecursively();
    QVERIFY(m_offer.writePackages(m_offlineFolder, QLatin1String(kProject)));
    QVERIFY(m_offer.writeManifest(m_offlineFolder));

    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_volume.path()));
    qunsetenv("VANTREL_UPDATE_HOST");
    qunsetenv("VANTREL_UPDATE_CA");
    SettingsDatabase::instance().setValue(QLatin1String(kSkippedKey), QString());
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
    return AppPaths::projectsDir() + QStringLiteral("/%1/%1.yslib").arg(QLatin1String(kProject));
}

QString TestUpdateWindow::projectVersionOnDisk() const
{
    const QJsonObject root = QJsonDocument::fromJson(TestSupport::readFile(projectFile())).object();
    return root.value(QStringLiteral("project")).toObject().value(QStringLiteral("version")).toString();
}

Rig TestUpdateWindow::makeRig()
{
    Rig rig;
    rig.service = std::make_unique<LauncherService>();
    rig.service->initialize();
    rig.service->setProjectPath(projectFile());
    rig.window = std::make_unique<DialogProbe>(rig.service.get());
    rig.window->show();
    return rig;
}

// Starts the launcher as at start-up and waits until the check has put up its offer.
bool TestUpdateWindow::waitForOffer(Rig &rig, Mode mode)
{
    rig.service->start();
    QElapsedTimer timer;
    timer.start();
    while (rig.service->updatePromptMode() != mode && timer.elapsed() < 15000)
        QTest::qWait(20);
    return rig.service->updatePromptMode() == mode && rig.service->state() == LauncherService::RepairMode
        && !rig.service->isUpdateTaskActive();
}

// The same release served by the test server instead of the offline folder.
void TestUpdateWindow::useOnlineOffer()
{
    const QString folder = m_onlineFiles.filePath(QStringLiteral("release"));
    QDir(folder).removeRecursively();
    QVERIFY(m_offer.writePackages(folder, QLatin1String(kProject)));
    auto serve = [this](const QString &path, const QByteArray &body) {
        TestResponse response;
        response.body = body;
        m_server.setResponse(QStringLiteral("/Vantrelr/Update/") + path, response);
    };
    serve(QStringLiteral("manifest.json"), m_offer.signedManifest());
    serve(QStringLiteral("pkg/lineA-2.0.0.zip"), TestSupport::readFile(folder + QStringLiteral("/pkg/lineA-2.0.0.zip")));
    serve(QLatin1String(UpdateOffer::kInstaller),
          TestSupport::readFile(folder + QLatin1Char('/') + QLatin1String(UpdateOffer::kInstaller)));

    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noVolume.path()));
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
    QTest::newRow("offline-skip-launches-current")
        << false << "skipVersionButton" << false << "跳过并启动" << offline << LauncherService::None << "" << true;
    QTest::newRow("online-skip-remembers-version")
        << true << "skipVersionButton" << true << "跳过此版本" << online << LauncherService::BadgeOnly
        << "project:lineA:2.0.0|runtime:1.1.0" << false;
    QTest::newRow("online-remind-later")
        << true << "remindLaterButton" << true << "跳过此版本" << online << LauncherService::BadgeOnly << "" << false;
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

    if (online)
        useOnlineOffer();
    Rig rig = makeRig();
    QVERIFY(waitForOffer(rig, online ? LauncherService::OnlineBanner : LauncherService::UsbBanner));

    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    const QString banner = rig.widget<QLabel>("bannerLabel")->text();
    QCOMPARE(banner, rig.service->updateSummary());
    QVERIFY2(banner.endsWith(lastLine), qPrintable(banner));
    QCOMPARE(rig.widget<QPushButton>("updateNowButton")->text(), QStringLiteral("立即更新"));
    QCOMPARE(rig.widget<QPushButton>("remindLaterButton")->isVisible(), remindShown);
    QCOMPARE(rig.widget<QPushButton>("skipVersionButton")->text(), skipText);
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(rig.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));

    rig.widget<QPushButton>(qPrintable(click))->click();

    QCOMPARE(rig.service->updatePromptMode(), modeAfter);
    QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
    QCOMPARE(SettingsDatabase::instance().value(QLatin1String(kSkippedKey)), storedFingerprint);
    if (launched) {
        QTRY_VERIFY_WITH_TIMEOUT(targetArguments().contains(QStringLiteral("--locale=zh_CN")), 10000);
        QVERIFY(!targetArguments().contains(QStringLiteral("--reload-models")));
        // The skipped offer stays away while the target starts, runs and ends.
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->state(), LauncherService::Failed, 10000);
        QCOMPARE(rig.service->updatePromptMode(), LauncherService::None);
        QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
        QVERIFY(!rig.widget<QPushButton>("hasUpdateButton")->isVisible());
    } else {
        // The countdown paused for the offer goes on; the offer waits behind the badge.
        QCOMPARE(rig.service->state(), LauncherService::Countdown);
        QVERIFY(!rig.widget<QPushButton>("hasUpdateButton")->isVisible());
        QTest::keyClick(rig.window.get(), Qt::Key_F8);
        QCOMPARE(rig.service->state(), LauncherService::RepairMode);
        QCOMPARE(rig.service->updatePromptMode(), modeAfter);
        QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());
        auto *badge = rig.widget<QPushButton>("hasUpdateButton");
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("有更新"));
        badge->click();
        QCOMPARE(rig.window->dialogsShown, 1);
    }
    QVERIFY(rig.window->boxes.isEmpty());
}

void TestUpdateWindow::bannerFallbackTexts_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remindShown");
    QTest::addColumn<QString>("skipText");

    QTest::newRow("offline") << true << "检测到离线更新包，建议尽快更新。" << false << "跳过并启动";
    QTest::newRow("online") << false << "发现在线更新，可选择立即更新或稍后处理。" << true << "跳过此版本";
}

void TestUpdateWindow::bannerFallbackTexts()
{
    QFETCH(bool, offline);
    QFETCH(QString, text);
    QFETCH(bool, remindShown);
    QFETCH(QString, skipText);

    // An offer without a summary text; a real check always writes one.
    Rig rig = makeRig();
    LauncherServiceProbe::offerUpdate(*rig.service, offline,
                                      offline ? LauncherService::UsbBanner : LauncherService::OnlineBanner);
    LauncherServiceProbe::setState(*rig.service, LauncherService::RepairMode);

    QCOMPARE(rig.widget<QLabel>("bannerLabel")->text(), text);
    QCOMPARE(rig.widget<QPushButton>("remindLaterButton")->isVisible(), remindShown);
    QCOMPARE(rig.widget<QPushButton>("skipVersionButton")->text(), skipText);
}

void TestUpdateWindow::selectionDialogShowsOffer()
{
    Rig rig = makeRig();
    QVERIFY(waitForOffer(rig, LauncherService::UsbBanner));
    const UpdateAvailability items = rig.service->availableUpdateItems();
    QVERIFY(items.project.available);
    QVERIFY(items.runtime.available);
    QVERIFY(!items.launcher.available && !items.editor.available && !items.pythonTools.available);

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
    rig.window->answer = [&](QDialog *dialog) -> bool {
        title = dialog->windowTitle();
        modal = dialog->isModal();
        parent = dialog->parentWidget();
        QLayout *layout = dialog->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *widget = layout->itemAt(i)->widget();
            if (auto *box = qobject_cast<QCheckBox *>(widget)) {
                boxes << SeenBox{box->objectName(), box->isChecked(), box->isEnabled(), box->toolTip(), box->text()};
            } else if (auto *label = qobject_cast<QLabel *>(widget)) {
                wrapped = wrapped && label->wordWrap();
                labels << label->text();
            } else if (auto *buttonBox = qobject_cast<QDialogButtonBox *>(widget)) {
                for (QAbstractButton *button : buttonBox->buttons()) {
                    const QDialogButtonBox::StandardButton which = buttonBox->standardButton(button);
                    buttons << (which == QDialogButtonBox::Ok       ? QStringLiteral("ok")
                                : which == QDialogButtonBox::Cancel ? QStringLiteral("cancel")
                                                                    : button->text());
                }
            }
        }
        return false;
    };

    rig.widget<QPushButton>("updateNowButton")->click();

    QCOMPARE(rig.window->dialogsShown, 1);
    QCOMPARE(title, QStringLiteral("选择更新内容"));
    QVERIFY(modal);
    QCOMPARE(parent, rig.window.get());
    QVERIFY(wrapped);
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
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("cancel"), QStringLiteral("ok")}));
    QCOMPARE(items.launcher.detail, QStringLiteral("Launcher 未提供 setupUrl。"));
    // The dialog lives only while the slot runs.
    QVERIFY(rig.window->findChildren<UpdateSelectionDialog *>().isEmpty());

    // Cancelled: nothing starts and the offer stays.
    QVERIFY(!rig.service->isUpdateTaskActive());
    QCOMPARE(rig.service->state(), LauncherService::RepairMode);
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
    const int none = -1;
    QTest::newRow("cancelled") << both << false << false << none << "" << "" << "" << "1.0.0" << false << false;
    QTest::newRow("nothing-ticked") << QStringList() << true << false << int(QMessageBox::Warning) << "未选择更新内容"
                                    << "请至少勾选一项更新内容。" << "" << "1.0.0" << false << false;
    QTest::newRow("project-and-runtime")
        << both << true << false << int(QMessageBox::Information) << "更新完成" << "项目更新已完成。"
        << "Runtime 安装包已自动启动" << "2.0.0" << true << true;
    QTest::newRow("runtime-only") << QStringList{QStringLiteral("runtimeCheckBox")} << true << false
                                  << int(QMessageBox::Information) << "更新完成" << "已跳过项目更新。"
                                  << "Runtime 安装包已自动启动" << "1.0.0" << true << false;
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
        QVERIFY(m_offer.writePackages(m_offlineFolder, QLatin1String(kProject), QString(64, QLatin1Char('0'))));
        QVERIFY(m_offer.writeManifest(m_offlineFolder));
    }
    Rig rig = makeRig();
    QVERIFY(waitForOffer(rig, LauncherService::UsbBanner));
    const std::function<bool(QDialog *)> answer = tickAndAccept(ticked);
    rig.window->answer = [&](QDialog *dialog) { return answer(dialog) && accept; };

    rig.widget<QPushButton>("updateNowButton")->click();
    QCOMPARE(rig.window->dialogsShown, 1);

    if (icon < 0) {
        QTest::qWait(100);
        QVERIFY(rig.window->boxes.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->boxes.isEmpty(), 20000);
        QCOMPARE(rig.window->boxes.size(), 1);
        const WindowProbe::Box box = rig.window->boxes.first();
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.title, title);
        QVERIFY2(box.text.startsWith(textStart), qPrintable(box.text));
        QVERIFY2(box.text.contains(textHas), qPrintable(box.text));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isUpdateTaskActive(), 10000);
    QVERIFY(!rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(projectVersionOnDisk(), versionAfter);

    if (installerRan)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(qEnvironmentVariable("FAKE_INSTALLER_OUT")), 10000);
    else
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("FAKE_INSTALLER_OUT")));
    const bool launched = icon == QMessageBox::Information;
    if (launched) {
        QTRY_VERIFY_WITH_TIMEOUT(targetArguments().contains(QStringLiteral("--locale=zh_CN")), 10000);
        QCOMPARE(targetArguments().contains(QStringLiteral("--reload-models")), reloadModels);
    } else {
        QCOMPARE(rig.service->state(), LauncherService::RepairMode);
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("FAKE_TARGET_OUT")));
        QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    }
}

void TestUpdateWindow::everyItemUnavailable()
{
    Rig rig = makeRig();
    QVERIFY(waitForOffer(rig, LauncherService::UsbBanner));
    // The packages vanish after the check: nothing offered can be applied any more.
    QVERIFY(QDir(m_offlineFolder + QStringLiteral("/pkg")).removeRecursively());
    QVERIFY(QFile::remove(m_offlineFolder + QLatin1Char('/') + QLatin1String(UpdateOffer::kInstaller)));

    QList<QCheckBox *> seen;
    bool allOff = true;
    rig.window->answer = [&](QDialog *dialog) {
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
            seen << box;
            allOff = allOff && !box->isChecked() && !box->isEnabled() && !box->toolTip().isEmpty()
                && box->text() == boxText(box->objectName()) + QStringLiteral("（不可用）");
        }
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
    QCOMPARE(rig.service->state(), LauncherService::RepairMode);
}

void TestUpdateWindow::dialogItems_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("available-with-detail") << true << "可更新到 2.0.0。" << "";
    QTest::newRow("available-without-detail") << true << "" << "";
    QTest::newRow("unavailable-with-detail") << false << "Editor 未提供 setupUrl。" << "（不可用）";
    QTest::newRow("unavailable-without-detail") << false << "" << "";
}

void TestUpdateWindow::dialogItems()
{
    QFETCH(bool, available);
    QFETCH(QString, detail);
    QFETCH(QString, suffix);

    const UpdateAvailability::Item item{available, detail};
    const UpdateAvailability items{item, item, item, item, item};
    UpdateSelectionDialog dialog(items);

    for (const QString &name : kBoxesInLayoutOrder) {
        auto *box = dialog.findChild<QCheckBox *>(name);
        QVERIFY2(box, qPrintable(name));
        QCOMPARE(box->text(), boxText(name) + suffix);
        QCOMPARE(box->isChecked(), available);
        QCOMPARE(box->isEnabled(), available);
        QCOMPARE(box->toolTip(), detail);
    }
    const UpdateSelection chosen = dialog.selection();
    QCOMPARE(QList<bool>({chosen.project, chosen.runtime, chosen.launcher, chosen.editor, chosen.pythonTools}),
             QList<bool>({available, available, available, available, available}));
}

void TestUpdateWindow::busyWhileTaskRuns()
{
    useOnlineOffer();
    // The project package never arrives, so the apply stays in its download until cancelled.
    TestResponse hang;
    hang.hang = true;
    m_server.setResponse(QStringLiteral("/Vantrelr/Update/pkg/lineA-2.0.0.zip"), hang);
    Rig rig = makeRig();
    QVERIFY(waitForOffer(rig, LauncherService::OnlineBanner));
    rig.window->answer = tickAndAccept({QStringLiteral("projectCheckBox")});

    rig.widget<QPushButton>("updateNowButton")->click();
    QVERIFY(rig.service->isUpdateTaskActive());
    const QString task = rig.service->currentUpdateTaskId();
    QVERIFY2(task.startsWith(QLatin1String("apply_")), qPrintable(task));
    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务 [%1]：下载").arg(task));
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
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->boxes.size(), 2, 15000);
    QCOMPARE(rig.window->boxes.last().icon, QMessageBox::Warning);
    QCOMPARE(rig.window->boxes.last().title, QStringLiteral("已取消"));
    QCOMPARE(rig.window->boxes.last().text, QStringLiteral("更新任务已取消。"));
    QTRY_VERIFY(!rig.service->isUpdateTaskActive());
    QVERIFY(!rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(rig.service->state(), LauncherService::RepairMode);
    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
    for (const QString &name : kTaskGuardedButtons)
        QVERIFY2(rig.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));
    QCOMPARE(projectVersionOnDisk(), QStringLiteral("1.0.0"));
}

void TestUpdateWindow::taskPanelReports_data()
{
    // Reports as "phase|percent|detail", delivered in order; the panel shows the last one.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QString>("phaseText");
    QTest::addColumn<QString>("detailText");
    QTest::addColumn<int>("percent"); // -1: the busy form

    QTest::newRow("percent-37") << QStringList{"download|37|detail:download-project"} << "下载" << "下载项目更新包…" << 37;
    QTest::newRow("busy-after-37") << QStringList{"download|37|detail:download-project", "download|-1|detail:download-project"}
                                   << "下载" << "下载项目更新包…" << -1;
    QTest::newRow("percent-after-busy") << QStringList{"verify|-1|detail:verify-ok", "verify|100|detail:verify-ok"}
                                        << "校验" << "项目包校验完成" << 100;
    QTest::newRow("apply-shown-as-is") << QStringList{"apply|-1|Project updated"} << "apply" << "Project updated" << -1;
    QTest::newRow("check-verify-manifest") << QStringList{"check|-1|detail:verify-manifest"} << "检查更新"
                                           << "校验 manifest…" << -1;
    QTest::newRow("check-fetch-manifest") << QStringList{"check|-1|detail:fetch-manifest"} << "检查更新"
                                          << "拉取并校验 manifest…" << -1;
    QTest::newRow("verify-fail") << QStringList{"verify|-1|detail:verify-fail"} << "校验" << "项目包校验失败" << -1;
    QTest::newRow("setup-prepare") << QStringList{"setup|-1|detail:setup-prepare"} << "安装组件" << "准备组件安装包…" << -1;
    QTest::newRow("unknown-key-loses-prefix") << QStringList{"setup|12|detail:custom text"} << "安装组件" << "custom text" << 12;
    QTest::newRow("capital-prefix-unchanged") << QStringList{"setup|12|Detail:custom text"} << "安装组件"
                                              << "Detail:custom text" << 12;
    QTest::newRow("phase-case-matters") << QStringList{"Check|0|Runtime installer started"} << "Check"
                                        << "Runtime installer started" << 0;
}

void TestUpdateWindow::taskPanelReports()
{
    QFETCH(QStringList, reports);
    QFETCH(QString, phaseText);
    QFETCH(QString, detailText);
    QFETCH(int, percent);

    Rig rig = makeRig();
    const QString task = LauncherServiceProbe::startTask(*rig.service, QStringLiteral("apply"));
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, true);
    for (const QString &report : reports) {
        const QStringList parts = report.split(QLatin1Char('|'));
        LauncherServiceProbe::report(*rig.service, task, parts.at(0), parts.at(1).toInt(), parts.at(2));
    }

    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QVERIFY(rig.widget<QWidget>("updateTaskPanel")->isVisible());
    QCOMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务 [%1]：%2").arg(task, phaseText));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), detailText);
    if (percent < 0) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
        QCOMPARE(bar->text(), QStringLiteral("进行中…"));
    } else {
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), percent);
        QCOMPARE(bar->text(), QStringLiteral("%1%").arg(percent));
    }
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, false);
}

void TestUpdateWindow::otherTaskIgnored()
{
    Rig rig = makeRig();
    const QString task = LauncherServiceProbe::startTask(*rig.service, QStringLiteral("apply"));
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, true);
    LauncherServiceProbe::report(*rig.service, task, QStringLiteral("download"), 37,
                                 QStringLiteral("detail:download-project"));

    // A late report of an earlier task reaches the window only if someone emits it directly.
    emit rig.service->updateTaskProgressChanged(QStringLiteral("setup_0badf00d"), QStringLiteral("setup"), 80,
                                                QStringLiteral("detail:setup-prepare"));

    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QCOMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("更新任务 [%1]：下载").arg(task));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), QStringLiteral("下载项目更新包…"));
    QCOMPARE(bar->value(), 37);

    // Nor does it become the report the panel is rewritten from.
    LocaleManager::instance().setLocale(QStringLiteral("en"));
    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), QStringLiteral("Update task [%1]: Downloading").arg(task));
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, false);
}

void TestUpdateWindow::languageChangeRewritesPanel_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("busyText");

    QTest::newRow("to-english") << "zh_CN" << "en" << "Update task [%1]: Downloading"
                                << "Downloading the project update package…" << "In progress…";
    QTest::newRow("to-chinese") << "en" << "zh_CN" << "更新任务 [%1]：下载" << "下载项目更新包…" << "进行中…";
}

void TestUpdateWindow::languageChangeRewritesPanel()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, busyText);

    LocaleManager::instance().setLocale(from);
    Rig rig = makeRig();
    const QString task = LauncherServiceProbe::startTask(*rig.service, QStringLiteral("apply"));
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, true);
    LauncherServiceProbe::report(*rig.service, task, QStringLiteral("download"), 40,
                                 QStringLiteral("detail:download-project"));
    auto *bar = rig.widget<QProgressBar>("taskProgressBar");
    QCOMPARE(bar->value(), 40);

    LocaleManager::instance().setLocale(to);

    QTRY_COMPARE(rig.widget<QLabel>("taskTitleLabel")->text(), title.arg(task));
    QCOMPARE(rig.widget<QLabel>("taskDetailLabel")->text(), detail);
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->text(), busyText);
    QVERIFY(rig.widget<QWidget>("updateTaskPanel")->isVisible());
    LauncherServiceProbe::setCheckTaskRunning(*rig.service, false);
}

void TestUpdateWindow::resultTitles_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("details");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");

    const int info = QMessageBox::Information;
    const int warn = QMessageBox::Warning;
    QTest::newRow("success") << "zh_CN" << true << "项目更新已完成。\n[hash] noted" << info << "更新完成";
    QTest::newRow("network") << "zh_CN" << false << "[network] Unable to resolve update zip: timeout" << warn << "网络错误";
    QTest::newRow("hash-in-capitals") << "zh_CN" << false << "[HASH] Update zip hash failed: mismatch" << warn << "校验失败";
    QTest::newRow("network-wins-over-hash") << "zh_CN" << false << "[hash] first, then [network]" << warn << "网络错误";
    QTest::newRow("hash-wins-over-verify") << "zh_CN" << false << "[verify] and [hash]" << warn << "校验失败";
    QTest::newRow("verify") << "zh_CN" << false << "[verify] Apply pre-check signature failed: bad" << warn << "验签失败";
    QTest::newRow("cancel-marker") << "zh_CN" << false << "[Cancel] stopped" << warn << "已取消";
    QTest::newRow("translated-cancel-word") << "zh_CN" << false << "更新任务已取消。" << warn << "已取消";
    QTest::newRow("cancelled-word") << "zh_CN" << false << "Setup CANCELLED by the operator" << warn << "已取消";
    QTest::newRow("plain-failure") << "zh_CN" << false << "Extract failed: broken archive" << warn << "更新失败";
    QTest::newRow("english-cancel-word") << "en" << false << "Cancel requested" << warn << "Cancelled";
    QTest::newRow("english-plain-failure") << "en" << false << "No yslib found in extracted package." << warn
                                           << "Update failed";
    QTest::newRow("english-success") << "en" << true << "Project update finished." << info << "Update complete";
}

void TestUpdateWindow::resultTitles()
{
    QFETCH(QString, locale);
    QFETCH(bool, success);
    QFETCH(QString, details);
    QFETCH(int, icon);
    QFETCH(QString, title);

    LocaleManager::instance().setLocale(locale);
    Rig rig = makeRig();
    LauncherServiceProbe::setState(*rig.service, LauncherService::RepairMode);
    // Changed behind the window's back: only the refresh after the box shows it.
    LauncherServiceProbe::offerUpdate(*rig.service, false, LauncherService::OnlineBanner);
    QVERIFY(!rig.widget<QWidget>("updateBanner")->isVisible());

    emit rig.service->applyUpdateFinished(success, details);

    QCOMPARE(rig.window->boxes.size(), 1);
    QCOMPARE(int(rig.window->boxes.first().icon), icon);
    QCOMPARE(rig.window->boxes.first().title, title);
    QCOMPARE(rig.window->boxes.first().text, details);
    QVERIFY(rig.widget<QWidget>("updateBanner")->isVisible());
}

QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
