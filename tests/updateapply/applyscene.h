#pragma once

#include "applyfixture.h"
#include "httpstestserver.h"
#include "launchertestsupport.h"

#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"
#include "update/net/updatecafile.h"
#include "update/tasks/projectapply.h"
#include "update/tasks/updatestephook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

// Stops an update task at one named step until the test lets it go on, so that the operator's
// cancel can arrive exactly there.
class StepGate
{
public:
    explicit StepGate(const char *step)
    {
        // The hook goes in last: once it is set, another thread may enter onStep() and read both
        // the gate pointer and m_step.
        instance().store(this);
        // Only the pointer is kept, so the string must outlive the gate.
        m_step = step;
        setUpdateStepHook(&StepGate::onStep);
    }
    ~StepGate()
    {
        // Hook and pointer are cleared before the semaphore is released, so later steps find no
        // gate while a task held in acquire() can go on.
        setUpdateStepHook(nullptr);
        instance().store(nullptr);
        m_resume.release(100);
        // A task may have taken the gate just before; it must be out before the gate is gone.
        while (busy().load() != 0)
            std::this_thread::yield();
    }

    // Waits (running the event loop) until a task reaches the step.
    bool waitReached(int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        // tryAcquire() does not block, so events keep running between tries. False means the step
        // was not reached in time.
        while (!m_reached.tryAcquire()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
        }
        return true;
    }
    void resume() { m_resume.release(); }

private:
    static std::atomic<StepGate *> &instance()
    {
        static std::atomic<StepGate *> gate{nullptr};
        return gate;
    }
    static std::atomic<int> &busy()
    {
        static std::atomic<int> callers{0};
        return callers;
    }
    static void onStep(const char *step)
    {
        // Raised before the gate pointer is read. The destructor clears the pointer first and
        // reads this count afterwards, so either it sees this caller or the caller sees no gate.
        ++busy();
        StepGate *gate = instance().load();
        // The hit counter moves only on a name match, and only the first match stops: a step
        // announced four times is held once and passes three times.
        if (gate && std::strcmp(step, gate->m_step) == 0 && gate->m_hits.fetchAndAddOrdered(1) == 0) {
            gate->m_reached.release();
            gate->m_resume.acquire();
        }
        --busy();
    }

    const char *m_step = nullptr;
    QAtomicInt m_hits = 0;
    QSemaphore m_reached;
    QSemaphore m_resume;
};

namespace ApplyScene {

// Installer stand-ins record their name in $INSTALL_RECORD when they run.
inline QByteArray installerScript(const QString &name)
{
    return TestSupport::installerStandIn("#!/bin/sh\nprintf '%s\\n' '" + name.toUtf8() + "' >> \"$INSTALL_RECORD\"\n",
                                         "record " + name.toUtf8());
}

// The installation, the project, the offline package folder and the update server of one test.
class Scene
{
public:
    static const char *projectName() { return "Demo"; }

    bool setUp(QString *error)
    {
        if (!m_sandbox.isValid() || !m_dir.isValid() || !m_signer.isValid()) {
            *error = QStringLiteral("sandbox, temporary folder or test key missing");
            return false;
        }
        AppPaths::ensureLayout();
        if (!m_server.start(error))
            return false;
        return true;
    }

    // Every test starts alike: the release key, the stand-in runtime, the installed project at
    // 1.0.0, no package, no server offer, an empty log.
    void reset()
    {
        setUpdateStepHook(nullptr);
        QFile::remove(AppPaths::launcherLogPath());
        QDir(AppPaths::dataDir() + QStringLiteral("/update")).removeRecursively();
        AppPaths::ensureLayout();
        QDir(projectsDir()).removeRecursively();
        QDir(packageDir()).removeRecursively();
        QDir().mkpath(packageDir());
        m_signer.installPublicKey(keyPath());
        TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe"));
        QFile::remove(targetRecord());
        QFile::remove(installRecord());
        qputenv("FAKE_TARGET_OUT", QFile::encodeName(targetRecord()));
        qputenv("FAKE_TARGET_END", "0");
        qputenv("INSTALL_RECORD", QFile::encodeName(installRecord()));
        m_host.clear();
        applyInstallation();
        if (SettingsDatabase::instance().open())
            SettingsDatabase::instance().setValue(QStringLiteral("update/server_host"), QString());
        TestResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = "no manifest";
        m_server.setResponse(onlineManifestPath(), missing);
        writeInstalledProject(ApplyFixture::installedProject(projectName(), QStringLiteral("1.0.0")));
    }

    // The installation of the run with this scene's update roots, server and CA, as the launcher
    // builds it at start; what controllers and tasks started from now on use.
    void applyInstallation()
    {
        Installation installation = Installation::fromEnvironment(TestSupport::Sandbox::appDir());
        installation.setUpdateRoots({m_dir.filePath(QStringLiteral("roots"))});
        installation.setUpdateHostOverride(m_host);
        installation.setUpdateCaFile(m_server.caCertificatePath());
        AppPaths::setInstallation(installation);
        AppPaths::ensureLayout();
        setUpdateCaFile(installation.updateCaFile());
    }
    static Installation installation() { return AppPaths::installation(); }

    HttpsTestServer &server() { return m_server; }
    const ApplyFixture::Signer &signer() const { return m_signer; }
    static QString keyPath() { return AppPaths::configDir() + QStringLiteral("/update.pub"); }
    static QString projectsDir() { return TestSupport::Sandbox::userDir() + QStringLiteral("/projects"); }
    static QString projectFolder() { return projectsDir() + QLatin1Char('/') + QLatin1String(projectName()); }
    static QString projectFile()
    {
        return projectFolder() + QLatin1Char('/') + QLatin1String(projectName()) + QStringLiteral(".yslib");
    }
    QString packageDir() const { return m_dir.filePath(QStringLiteral("roots/VantrelrUpdate")); }
    QString targetRecord() const { return m_dir.filePath(QStringLiteral("target-args.txt")); }
    QString installRecord() const { return m_dir.filePath(QStringLiteral("installed.txt")); }
    static QString onlineManifestPath() { return QStringLiteral("/Vantrelr/Update/manifest.json"); }

    static void writeInstalledProject(const ApplyFixture::Tree &tree)
    {
        QDir(projectFolder()).removeRecursively();
        TreeFixture::write(projectFolder(), tree);
    }

    // A file of the offline package; the path is relative to the package folder.
    QString writePackageFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = packageDir() + QLatin1Char('/') + relative;
        TestSupport::writeFile(path, content);
        return path;
    }
    QString writePackageZip(const QString &relative, const ApplyFixture::Tree &tree) const
    {
        const QString path = packageDir() + QLatin1Char('/') + relative;
        ApplyFixture::writeZip(path, tree);
        return path;
    }
    QString writePackageInstaller(const QString &relative, const QString &name) const
    {
        const QString path = writePackageFile(relative, installerScript(name));
        // The script is started as a program, so the owner's execute bit is added to the
        // permissions it already has.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }

    // Signed with the key whose public half reset() installed. Write the package files first,
    // since their hashes go into the manifest.
    void writeOfflineManifest(const QJsonObject &manifest) const
    {
        TestSupport::writeFile(packageDir() + QStringLiteral("/manifest.json"), m_signer.sign(manifest));
    }

    // The manifest on the server instead of an offline package.
    void serveOnline(const QJsonObject &manifest)
    {
        QDir(packageDir()).removeRecursively();
        m_host = QStringLiteral("127.0.0.1:%1").arg(m_server.httpsUrl(QString()).port());
        applyInstallation();
        TestResponse response;
        response.body = m_signer.sign(manifest);
        m_server.setResponse(onlineManifestPath(), response);
    }
    void serveFile(const QString &path, const QByteArray &content)
    {
        TestResponse response;
        response.body = content;
        m_server.setResponse(path, response);
    }
    int requestsFor(const QString &path) const { return m_server.requestedPaths().count(path); }

    // Chooses the project, lets the update check find the offer and waits for it.
    static bool offer(LauncherService &service)
    {
        service.initialize();
        service.setProjectPath(projectFile());
        service.enterRepairMode();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            // An offer counts only once the check task has ended, so that apply() does not meet a
            // task still active.
            if (!service.isUpdateTaskActive() && service.isUpdateAvailable())
                return true;
            QTest::qWait(10);
        }
        qWarning("no update offered: %s", qPrintable(service.statusText()));
        return false;
    }

    // Applies the selection; the outcome of applyUpdateFinished.
    static QPair<bool, QString> apply(LauncherService &service, const UpdateSelection &selection)
    {
        // The spy exists before the call so that a result emitted during applySelectedUpdates() is
        // caught.
        QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
        service.setUpdateSelection(selection);
        service.applySelectedUpdates();
        // wait() answers only to a new signal, so one already recorded is looked for first;
        // otherwise a quick finish would cost 60 seconds and be reported as missing.
        if (finished.isEmpty() && !finished.wait(60000))
            return qMakePair(false, QStringLiteral("<no applyUpdateFinished>"));
        return qMakePair(finished.first().at(0).toBool(), finished.first().at(1).toString());
    }

    // The log without time stamps (continuation lines as they are).
    static QStringList logMessages()
    {
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList messages;
        // CR LF on Windows: the platform's line ends.
        for (QString line : QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath()))
                                .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts)) {
            line.remove(stamp);
            messages << line;
        }
        return messages;
    }

    QStringList targetArguments() const
    {
        return QString::fromUtf8(TestSupport::readFile(targetRecord())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList installersRun() const
    {
        QStringList names =
            QString::fromUtf8(TestSupport::readFile(installRecord())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The scripts are separate processes and may append in another order than they were
        // started. Start order has to be read from the log.
        names.sort();
        return names;
    }

    // The task logs each installer it starts before it answers, so once the answer is in, an
    // installer missing here was never started: no waiting for a stand-in that might still write.
    static QStringList installerStarts()
    {
        return logMessages().filter(QRegularExpression(QStringLiteral("^installer started: ")));
    }

private:
    TestSupport::Sandbox m_sandbox;
    QTemporaryDir m_dir;
    ApplyFixture::Signer m_signer;
    HttpsTestServer m_server;
    QString m_host;
};

// Whether a spy on stateChanged saw the runtime being started: the service enters Launch, in the
// same call, before it starts the process.
inline bool sawLaunch(const QSignalSpy &states)
{
    for (const QList<QVariant> &arguments : states) {
        if (arguments.at(0).value<LauncherState::State>() == LauncherState::Launch)
            return true;
    }
    return false;
}

// Lets the receiver handle what it deferred to the event loop before this call: a zero-time call
// made after it, on the same receiver, runs after it.
inline bool handleDeferredCalls(QObject *receiver)
{
    const auto reached = std::make_shared<bool>(false);
    QTimer::singleShot(0, receiver, [reached] { *reached = true; });
    return QTest::qWaitFor([reached] { return *reached; }, 20000);
}

// Five adjacent bools compile in any order, and this order is not the one in which installers
// start, so check the positions when calling.
inline UpdateSelection selection(bool project, bool runtime = false, bool launcher = false, bool editor = false,
                                 bool pythonTools = false)
{
    UpdateSelection chosen;
    chosen.project = project;
    chosen.runtime = runtime;
    chosen.launcher = launcher;
    chosen.editor = editor;
    chosen.pythonTools = pythonTools;
    return chosen;
}

} // namespace ApplyScene
