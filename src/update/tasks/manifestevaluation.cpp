/*
 * Turns a parsed manifest into an update offer and the texts that describe it. evaluateManifest()
 * copies the manifest's records into an UpdateManifestState, judges the project and each component
 * against the installed versions, and builds the message. The fingerprint, the summary and the
 * availability list then run the same two evaluators on that state, so they need a state it has
 * filled. No signature is checked here, although the message calls the update verified: the
 * manifest must have passed that check before it is handed in.
 */
#include "update/tasks/manifestevaluation.h"

#include "fs/pathrules.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "update/install/fileops.h"
#include "update/install/fileversion.h"
#include "update/install/installedversions.h"
#include "update/tasks/updatecomponents.h"
#include "update/trust/updatemanifest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// Where a file of the offline package is: the rule the apply and the setup resolve it by.
QString offlinePackageLocation(const QString &sourceDir, const QString &location)
{
    // evaluateComponent() gets a folder and a flag instead of the whole state, so a throwaway
    // state with just these two fields is built. Going through resolvePackageLocation() keeps the
    // path that is checked now equal to the one used at install time.
    UpdateManifestState offline;
    offline.sourceDir = sourceDir;
    offline.fromUsb = true;
    return resolvePackageLocation(offline, location);
}

} // namespace

ManifestEvaluation::ManifestEvaluation(const Installation &installation, const UpdateLogSink &log)
    : m_installation(installation)
    , m_log(log)
{
}

// Returns true when at least the project or one component is offered. `message` is written on both
// paths and must not be null. The caller sets `source`, `fromUsb` and `sourceDir` beforehand,
// because they are read here and not filled. Warnings are only added to the text and have no
// influence on the result.
bool ManifestEvaluation::evaluateManifest(UpdateManifestState *target, const QString &projectPath,
                                          const QJsonObject &manifest, QString *message) const
{
    UpdateManifestState &state = *target;
    // `component.record` is a pointer to member, so each row of the component table selects its
    // own field of the state. A key that is absent or no object yields an empty record, which also
    // overwrites what an earlier manifest left there.
    for (const UpdateComponent &component : updateComponents())
        state.*component.record = manifest.value(QLatin1String(component.key)).toObject();
    state.plugins = manifest.value(QStringLiteral("plugins")).toArray();
    const QJsonArray projects = manifest.value(QStringLiteral("projects")).toArray();

    QStringList warnings;
    const QString runtimeMin = manifestString(state.runtime, QStringLiteral("minVersion")).trimmed();
    const QString runtimeInstalled = installedRuntimeVersion(m_installation);
    // Both versions have to be known before they are compared; an undetected runtime gives no
    // warning.
    if (!runtimeMin.isEmpty() && !runtimeInstalled.isEmpty() && compareVersions(runtimeInstalled, runtimeMin) < 0)
        warnings << tr("Runtime 版本 %1 低于 manifest 要求 %2（仅警告，不拦截）。").arg(runtimeInstalled, runtimeMin);
    warnings << pluginWarnings(state.plugins);

    // The folder that holds the project file: for D:/Lines/LineA/main.yslib this is "LineA".
    const QString folderName = projectPath.isEmpty() ? QString() : QFileInfo(projectPath).absoluteDir().dirName();
    QString projectName = projectNameOf(projectPath);
    // A project file without a readable name goes by its folder. With no project open both names
    // stay empty, and then no record matches.
    if (projectName.isEmpty())
        projectName = folderName;

    // Cleared first, so a record matched for an earlier project or manifest does not survive when
    // nothing matches this time.
    state.projectRecord = QJsonObject();
    bool projectAvailable = false;
    QString projectSummary;
    bool matched = false;
    for (const QJsonValue &value : projects) {
        const QJsonObject record = value.toObject();
        if (!projectRecordMatches(manifestString(record, QStringLiteral("name")), projectName, folderName))
            continue;
        matched = true;
        // Has to be stored before the call below, which reads the record from the state. When the
        // record is refused it is emptied again, so the later methods see no project offer.
        state.projectRecord = record;
        projectAvailable = evaluateProjectRecord(state, projectPath, &projectSummary);
        if (!projectAvailable)
            state.projectRecord = QJsonObject();
        // The first matching record settles the matter, even when it was refused: a second one for
        // the same project is not tried.
        break;
    }
    if (!matched)
        projectSummary = tr("未找到与当前项目匹配的项目记录（%1）。").arg(projectName);

    QStringList details;
    QStringList offered;
    if (projectAvailable)
        offered << tr("Project -> %1").arg(manifestString(state.projectRecord, QStringLiteral("version")).trimmed());
    QStringList unconfirmed;
    for (const UpdateComponent &component : updateComponents()) {
        QString detail;
        const QJsonObject &record = state.*component.record;
        if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record, state.fromUsb,
                              state.sourceDir, &detail)) {
            const QString version = targetVersionOf(record);
            offered << componentOfferLine(component, version);
            // Records of other signing tools may name the version only in the unsigned member.
            if (signedSetupVersionOf(record).isEmpty())
                unconfirmed << tr("%1 的版本 %2 未经签名内容确认（已签名的 setupUrl 文件名中没有版本号）。")
                                   .arg(componentDisplayName(component), version);
        }
        // An offered component also has a detail, but the list is printed only when nothing at all
        // is offered, and then each entry is a reason for refusal.
        details << (detail.isEmpty() ? QString() : componentDetailLine(component, detail));
    }

    QStringList lines;
    // Here the text explains why there is nothing, project first and then the components in table
    // order.
    if (offered.isEmpty()) {
        lines << tr("未检测到高于当前版本的可用更新。");
        if (!projectSummary.isEmpty())
            lines << tr("项目：%1").arg(projectSummary);
        for (const QString &line : qAsConst(details)) {
            if (!line.isEmpty())
                lines << line;
        }
        lines << warnings;
        *message = lines.join(QLatin1Char('\n'));
        return false;
    }

    lines << tr("已验证的更新可用（来源：%1）。").arg(state.source);
    const QString projectVersion = currentProjectVersion(projectPath);
    if (!projectVersion.isEmpty())
        lines << tr("当前项目版本：%1（%2）").arg(projectVersion, projectPath);
    lines << tr("可更新项：%1").arg(offered.join(QStringLiteral(", ")));
    lines << unconfirmed;
    lines << warnings;
    lines << (state.fromUsb ? tr("检测到离线更新包，可在主界面选择「立即更新」或继续启动。")
                            : tr("发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。"));
    *message = lines.join(QLatin1Char('\n'));
    return true;
}

// Judges `state.projectRecord` without changing the state. The tests run in a fixed order and the
// first one to fail supplies the reason; `detail` is written on every path, success included, and
// must not be null.
bool ManifestEvaluation::evaluateProjectRecord(const UpdateManifestState &state, const QString &projectPath,
                                               QString *detail) const
{
    const QJsonObject &record = state.projectRecord;
    if (record.isEmpty()) {
        *detail = tr("manifest 未提供可更新的项目记录。");
        return false;
    }

    // A package without a version that parses could be any release, an older one included: it is
    // never newer than what is installed, whether that version is known or not.
    const QString target = normalizeVersion(manifestString(record, QStringLiteral("version")));
    if (!isNumericVersion(target)) {
        logLine(m_log, QStringLiteral("Project version check: remote version \"%1\" unreadable, not offered, path=%2")
                                .arg(target, projectPath));
        *detail = tr("项目记录的版本“%1”无法识别，不提供此更新。").arg(target);
        return false;
    }
    const QString current = normalizeVersion(currentProjectVersion(projectPath));
    if (!current.isEmpty()) {
        const int order = compareVersions(current, target);
        logLine(m_log, QStringLiteral("Project version check: local=%1 remote=%2 compare=%3 path=%4")
                      .arg(current, target, QString::number(order), projectPath));
        // The sign is that of installed against offered, so an equal version is refused too: 1.2.0
        // against 1.2.0 gives 0 and stops here, while 1.1.0 against 1.2.0 is negative and goes on.
        if (order >= 0) {
            *detail = tr("当前项目版本 %1 已不低于更新版本 %2。").arg(current, target);
            return false;
        }
    } else {
        // An unknown local version is no refusal: the tests below still apply, and the package is
        // offered if it passes them.
        logLine(m_log, QStringLiteral("Project version check: local version unreadable, path=%1").arg(projectPath));
    }

    const QString zipUrl = manifestString(record, QStringLiteral("zipUrl")).trimmed();
    if (zipUrl.isEmpty()) {
        *detail = tr("项目记录缺少 zipUrl。");
        return false;
    }
    // applyProjectUpdate() refuses a package without a hash, so offering one would only lead to a
    // failed apply.
    if (manifestString(record, QStringLiteral("zipSha256")).trimmed().isEmpty()) {
        *detail = tr("项目记录缺少 zipSha256。");
        return false;
    }
    // Only an offline package can be looked for now; whether an online one can be fetched shows
    // when it is downloaded.
    if (state.fromUsb) {
        const QString zipPath = resolvePackageLocation(state, zipUrl);
        if (!isRegularFileOrLog(zipPath, QStringLiteral("update package"), m_log)) {
            *detail = tr("项目更新包缺失：%1").arg(zipPath);
            return false;
        }
    }

    *detail = tr("可更新到 %1。").arg(target);
    return true;
}

// The counterpart of evaluateProjectRecord() for one installer record, with the same contract: the
// first failed test gives the reason, and `detail` is written on every path. An absent component
// arrives as an empty record and is refused at the first test, for want of a setupUrl.
bool ManifestEvaluation::evaluateComponent(const QString &key, const QString &displayName,
                                           const QJsonObject &record, bool fromUsb, const QString &sourceDir,
                                           QString *detail) const
{
    const QString setupUrl = manifestString(record, QStringLiteral("setupUrl")).trimmed();
    if (setupUrl.isEmpty()) {
        *detail = tr("%1 未提供 setupUrl。").arg(displayName);
        return false;
    }
    if (fromUsb) {
        const QString installer = offlinePackageLocation(sourceDir, setupUrl);
        if (!isRegularFileOrLog(installer, QStringLiteral("installer"), m_log)) {
            *detail = tr("%1 安装包缺失：%2").arg(displayName, installer);
            return false;
        }
    }

    const QString current = installedVersionFor(m_installation, key);
    const QString target = targetVersionOf(record);
    // Without a target there is nothing to compare or to show, so the component is refused even
    // when no version of it is detected as installed.
    if (target.isEmpty()) {
        *detail = tr("%1 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。").arg(displayName);
        return false;
    }
    // The version compared and shown has to be one the signature vouches for.
    const QString conflict = unsignedVersionConflict(record);
    if (!conflict.isEmpty()) {
        logLine(m_log, QStringLiteral("Component %1 not offered: %2").arg(key, conflict));
        *detail = tr("%1 的版本与签名内容不符（%2），不提供此更新。").arg(displayName, conflict);
        return false;
    }
    // An empty `current` skips this test and the next one, so a component whose installed version
    // is unknown is offered, with a placeholder text in place of its version.
    if (!current.isEmpty() && compareVersions(current, target) >= 0) {
        *detail = tr("目标版本 %1 不高于当前版本 %2。").arg(target, current);
        return false;
    }
    const QString minVersion = manifestString(record, QStringLiteral("minVersion")).trimmed();
    // The oldest version this installer may update from. With 1.0.0 installed, a target of 3.0.0
    // and a minVersion of 2.0.0, the target is newer but the component is still refused.
    if (!minVersion.isEmpty() && !current.isEmpty() && compareVersions(current, minVersion) < 0) {
        *detail = tr("当前版本 %1 低于该更新包最小可更新版本 %2。").arg(current, minVersion);
        return false;
    }

    *detail = tr("可从 %1 更新到 %2。").arg(current.isEmpty() ? tr("未知版本") : current, target);
    return true;
}

// Collects one line for each plug-in that is missing or too old. Records without a path are
// skipped, and nothing here can hold back an update.
QStringList ManifestEvaluation::pluginWarnings(const QJsonArray &plugins) const
{
    const QString appDir = m_installation.appDir();
    const QString installDir = QDir::cleanPath(appDir + QStringLiteral("/.."));

    QStringList warnings;
    for (const QJsonValue &value : plugins) {
        const QJsonObject record = value.toObject();
        QString path = PathRules::withForwardSlashes(manifestString(record, QStringLiteral("path")).trimmed());
        if (path.isEmpty())
            continue;
        // Removes repeated prefixes as well: "././bin/a.dll" becomes "bin/a.dll". Otherwise the
        // test for "bin/" below would miss it.
        while (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);

        QStringList candidates;
        if (PathRules::isAbsolutePath(path)) {
            candidates << QDir::cleanPath(path);
        } else {
            // Plug-ins shipped in bin/ are named from the installation folder, one level up.
            if (path.startsWith(QLatin1String("bin/"), Qt::CaseInsensitive))
                candidates << QDir::cleanPath(installDir + QLatin1Char('/') + path);
            // With appDir C:/App/bin, "bin/a.dll" is tried as C:/App/bin/a.dll first and then as
            // C:/App/bin/bin/a.dll. The order matters: the first existing file wins, and the first
            // candidate is the path named when none exists.
            candidates << QDir::cleanPath(appDir + QLatin1Char('/') + path);
        }

        QString found;
        for (const QString &candidate : qAsConst(candidates)) {
            // A folder with the plug-in's name does not count as the plug-in.
            if (Fs::entryKindAt(candidate) == Fs::EntryKind::Regular) {
                found = candidate;
                break;
            }
        }

        const QString id = manifestString(record, QStringLiteral("id"));
        // Both branches above add a candidate, so first() has an entry to return.
        if (found.isEmpty()) {
            warnings << tr("插件 %1 缺失：%2（仅警告，不拦截）。").arg(id, candidates.first());
            continue;
        }
        const QString minVersion = manifestString(record, QStringLiteral("minVersion")).trimmed();
        if (minVersion.isEmpty())
            continue;
        const QString fileVersion = fileVersionOf(found);
        // A file whose version cannot be read gives no warning; only a known, lower version does.
        if (!fileVersion.isEmpty() && compareVersions(fileVersion, minVersion) < 0)
            warnings << tr("插件 %1 版本 %2 低于 manifest 要求 %3（仅警告，不拦截）。").arg(id, fileVersion, minVersion);
    }
    return warnings;
}

// Tries the project's own name, then its folder's name, then the demo rule, all without regard to
// case.
bool ManifestEvaluation::projectRecordMatches(const QString &recordName, const QString &projectName,
                                              const QString &folderName)
{
    // A blank record name would otherwise equal the empty project name that stands for no open
    // project.
    if (recordName.trimmed().isEmpty())
        return false;
    if (recordName.compare(projectName, Qt::CaseInsensitive) == 0)
        return true;
    if (folderName.isEmpty())
        return false;
    if (recordName.compare(folderName, Qt::CaseInsensitive) == 0)
        return true;
    // The seeded demo is often copied to Demo-Line-2 and the like; the demo record still applies.
    return recordName.compare(QLatin1String("demo"), Qt::CaseInsensitive) == 0
        && folderName.startsWith(QLatin1String("demo"), Qt::CaseInsensitive);
}

// Reads `project.name` from the project's JSON. An unreadable file, text that is no JSON object,
// or a name that is no string all give an empty string, which makes evaluateManifest() fall back
// to the folder name.
QString ManifestEvaluation::projectNameOf(const QString &projectFilePath)
{
    if (projectFilePath.isEmpty())
        return QString();
    const QString text = Fs::readRegularTextFile(projectFilePath).valueOr(QString());
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return QString();
    const QJsonValue name = document.object().value(QStringLiteral("project")).toObject().value(QStringLiteral("name"));
    return name.isString() ? name.toString() : QString();
}

// Names just the items that are on offer at this moment, for example
// "launcher:2.1.0|project:LineA:1.4.0". A new version, or an item that is no longer offered,
// therefore gives another fingerprint.
QString ManifestEvaluation::onlineUpdateFingerprint(const UpdateManifestState &state, const QString &projectPath) const
{
    QStringList entries;
    QString detail;
    const QJsonObject &project = state.projectRecord;
    if (!project.isEmpty() && evaluateProjectRecord(state, projectPath, &detail)) {
        entries << QStringLiteral("project:%1:%2")
                       .arg(manifestString(project, QStringLiteral("name")),
                            manifestString(project, QStringLiteral("version")));
    }
    for (const UpdateComponent &component : updateComponents()) {
        const QJsonObject &record = state.*component.record;
        if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record,
                              state.fromUsb, state.sourceDir, &detail))
            entries << QStringLiteral("%1:%2").arg(QLatin1String(component.key), targetVersionOf(record));
    }
    // Sorting makes the text independent of the order of the component table, so reordering that
    // table does not change a remembered fingerprint.
    entries.sort(Qt::CaseInsensitive);
    return entries.join(QLatin1Char('|'));
}

// Gives a line such as "project:1.4.0, runtime:2.0.0, editor:3.1.0", or an empty string when
// nothing is offered.
QString ManifestEvaluation::updateComponentsSummary(const UpdateManifestState &state, const QString &projectPath) const
{
    QStringList entries;
    QString detail;
    if (evaluateProjectRecord(state, projectPath, &detail))
        entries << QStringLiteral("project:%1").arg(manifestString(state.projectRecord, QStringLiteral("version")));
    // The order of this line is its own: the editor comes before the launcher.
    static const char *const order[] = {"runtime", "editor", "launcher", "pythonTools"};
    // Each key is looked up in the component table. A component added to the table but not to
    // `order` would be left out of this line.
    for (const char *key : order) {
        for (const UpdateComponent &component : updateComponents()) {
            if (qstrcmp(component.key, key) != 0)
                continue;
            const QJsonObject &record = state.*component.record;
            if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record,
                                  state.fromUsb, state.sourceDir, &detail))
                entries << QStringLiteral("%1:%2").arg(QLatin1String(key), targetVersionOf(record));
        }
    }
    return entries.join(QStringLiteral(", "));
}

UpdateAvailability ManifestEvaluation::availableUpdateItems(const UpdateManifestState &state,
                                                            const QString &projectPath) const
{
    UpdateAvailability items;
    items.project.available = evaluateProjectRecord(state, projectPath, &items.project.detail);
    // Paired with updateComponents() by position, not by key: the table has to list runtime,
    // launcher, editor and pythonTools in this order. A fifth row would make `index` run past the
    // array, so both have to be changed together.
    UpdateAvailability::Item *targets[] = {&items.runtime, &items.launcher, &items.editor, &items.pythonTools};
    int index = 0;
    for (const UpdateComponent &component : updateComponents()) {
        UpdateAvailability::Item *item = targets[index++];
        // The detail is kept for refused items too, so the reason is available next to the flag.
        item->available = evaluateComponent(QLatin1String(component.key), componentDisplayName(component),
                                            state.*component.record, state.fromUsb,
                                            state.sourceDir, &item->detail);
    }
    return items;
}
