/*
 * Pins down which findings the project validator reports, in which order and with which wording.
 * Most tests write a small valid project into a temporary folder, change one thing in the JSON or
 * the scripts, validate it and compare the findings as "severity|field|message" lines, with E for
 * errors and W for warnings. The comparison covers the whole list, so an extra, lost or reordered
 * finding fails a row. Further tests feed in damaged text, pipes, folders and locked files, where
 * the validator has to return findings instead of hanging or crashing. The shipped function
 * library is loaded once before them all.
 */
#include "projectfixture.h"

#include "project/projectvalidator.h"

#include <QFile>
#include <QtTest>

#include "testsupport.h"

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds just the message; rows put the severity and field in front of it, since the same text
// appears for main and for sub tasks.
QString notRegistered(const char *id)
{
    return u("entryScriptId '%1' 未在 scripts[] 中登记").arg(QLatin1String(id));
}

} // namespace

class TstValidator : public QObject
{
    Q_OBJECT

private slots:
    // If the library does not load, QtTest runs none of the tests below.
    void initTestCase() { QVERIFY(loadShippedFunctionLibrary()); }
    void schemaWalk_data();
    void schemaWalk();
    void registryMatching_data();
    void registryMatching();
    void rawText_data();
    void rawText();
    void unreadableProjectFile_data();
    void unreadableProjectFile();
    void textWithoutFile();
    void badScripts_data();
    void badScripts();
    void unreadableSubfolder();
    void scriptPathSpellings_data();
    void scriptPathSpellings();
    void demoProjectHasNoFinding();
};

// Each row: top-level keys replaced in the base project, keys removed, extra files, the findings in order.
void TstValidator::schemaWalk_data()
{
    QTest::addColumn<QByteArray>("patch");
    // Removal needs its own column because a patch can set a key to null but cannot take it away,
    // and the validator tells the two apart for schemaVersion.
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    const QVariantMap noFiles;
    const QString unsupported = u("E|schemaVersion|不支持的 schemaVersion；期望值为 1");
    // With nothing registered, both task entries of the base project point nowhere. The scripts
    // are still on disk, but no stray-script warning follows, because the folder is not searched
    // when no path is registered.
    const QStringList emptyRegistry{u("E|scripts|scripts[] 至少包含一项"),
                                    "E|tasks.main.entryScriptId|" + notRegistered("main"),
                                    "E|tasks.subs[0].entryScriptId|" + notRegistered("inspect")};

    // The base project has to be free of findings, or the other rows could not put theirs down to
    // their own change.
    QTest::newRow("valid-base") << QByteArray() << none << noFiles << QStringList();
    // Covers an unknown top-level key and an unknown key inside project.
    QTest::newRow("unknown-keys-ignored")
        << QByteArray(R"({"editor": {"zoom": 2}, "project": {"name": "n", "displayName": "d",
                         "createdAt": "c", "version": 3}})")
        << none << noFiles << QStringList();

    // A string is not converted to a number, even when it spells the supported version.
    QTest::newRow("schema-version-string") << QByteArray(R"({"schemaVersion": "1"})") << none << noFiles
                                           << QStringList{unsupported};
    QTest::newRow("schema-version-two") << QByteArray(R"({"schemaVersion": 2})") << none << noFiles
                                        << QStringList{unsupported};
    // Guards against truncation: cast to an integer, 1.5 would pass as 1.
    QTest::newRow("schema-version-fraction") << QByteArray(R"({"schemaVersion": 1.5})") << none << noFiles
                                             << QStringList{unsupported};
    // A null value is present but unsupported, unlike the absent key two rows below.
    QTest::newRow("schema-version-null") << QByteArray(R"({"schemaVersion": null})") << none << noFiles
                                         << QStringList{unsupported};
    // Guards against a conversion in which true would become 1.
    QTest::newRow("schema-version-bool") << QByteArray(R"({"schemaVersion": true})") << none << noFiles
                                         << QStringList{unsupported};
    QTest::newRow("schema-version-absent") << QByteArray() << QStringList{"schemaVersion"} << noFiles
                                           << QStringList{u("E|schemaVersion|缺少 schemaVersion")};

    // An empty object, a string and an absent key give the same single finding, without follow-ups
    // for name, displayName and createdAt.
    QTest::newRow("project-without-keys") << QByteArray(R"({"project": {}})") << none << noFiles
                                          << QStringList{u("E|project|缺少 project 对象")};
    QTest::newRow("project-is-string") << QByteArray(R"({"project": "line-a"})") << none << noFiles
                                       << QStringList{u("E|project|缺少 project 对象")};
    QTest::newRow("project-absent") << QByteArray() << QStringList{"project"} << noFiles
                                    << QStringList{u("E|project|缺少 project 对象")};
    // An empty string, a number and an absent key all count as missing. The unknown owner key
    // keeps the object from being empty, though it draws no finding itself.
    QTest::newRow("project-names-empty-or-wrong-type")
        << QByteArray(R"({"project": {"name": "", "displayName": 7, "owner": "x"}})") << none << noFiles
        << QStringList{u("E|project.name|缺少 project.name"), u("E|project.displayName|缺少 project.displayName"),
                       u("E|project.createdAt|缺少 project.createdAt")};
    // A single blank is a name, and createdAt is not parsed as a date.
    QTest::newRow("project-blank-name-accepted")
        << QByteArray(R"({"project": {"name": " ", "displayName": "d", "createdAt": "not a date"}})") << none
        << noFiles << QStringList();

    QTest::newRow("scripts-absent") << QByteArray() << QStringList{"scripts"} << noFiles << emptyRegistry;
    QTest::newRow("scripts-empty") << QByteArray(R"({"scripts": []})") << none << noFiles << emptyRegistry;
    QTest::newRow("scripts-is-object") << QByteArray(R"({"scripts": {"id": "main"}})") << none << noFiles
                                       << emptyRegistry;
    // A number in the list is treated like an object without keys, so it draws three findings at
    // index 0. No id gets registered, hence the two task errors, and no path either, hence no
    // search for stray scripts.
    QTest::newRow("scripts-element-number")
        << QByteArray(R"({"scripts": [5]})") << none << noFiles
        << QStringList{u("E|scripts[0].id|缺少 script id"), u("E|scripts[0].path|缺少 script path"),
                       u("E|scripts[0].role|缺少 script role"),
                       "E|tasks.main.entryScriptId|" + notRegistered("main"),
                       "E|tasks.subs[0].entryScriptId|" + notRegistered("inspect")};
    // Roles are matched with their letter case. Changing inspect to "module" draws no finding,
    // although a sub task uses it as its entry.
    QTest::newRow("role-capitalised")
        << QByteArray(R"({"scripts": [{"id": "main", "path": "scripts/main.ys", "role": "Main"},
                                      {"id": "inspect", "path": "scripts/inspect.ys", "role": "module"}]})")
        << none << noFiles << QStringList{u("E|scripts[0].role|script role 必须为 main、sub 或 module")};
    // A wrong type or an empty string is reported as a missing role, not as a role outside the
    // permitted set.
    QTest::newRow("role-wrong-type-or-empty")
        << QByteArray(R"({"scripts": [{"id": "main", "path": "scripts/main.ys", "role": 1},
                                      {"id": "inspect", "path": "scripts/inspect.ys", "role": ""}]})")
        << none << noFiles
        << QStringList{u("E|scripts[0].role|缺少 script role"), u("E|scripts[1].role|缺少 script role")};
    // The path is an array, so main.ys counts as unregistered. The valid path of inspect is enough
    // to start the disk search, which then finds main.ys as a stray.
    QTest::newRow("script-id-and-path-wrong-type")
        << QByteArray(R"({"scripts": [{"id": 1, "path": ["scripts/main.ys"], "role": "main"},
                                      {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}]})")
        << none << noFiles
        << QStringList{u("E|scripts[0].id|缺少 script id"), u("E|scripts[0].path|缺少 script path"),
                       "E|tasks.main.entryScriptId|" + notRegistered("main"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/main.ys")};
    // The id stays registered although its file is gone, so the main task draws no error; the real
    // main.ys turns up as a stray instead.
    QTest::newRow("script-file-missing")
        << QByteArray(R"({"scripts": [{"id": "main", "path": "scripts/gone.ys", "role": "main"},
                                      {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}]})")
        << none << noFiles
        << QStringList{u("E|scripts[0].path|引用的文件不存在：scripts/gone.ys"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/main.ys")};

    QTest::newRow("tasks-absent") << QByteArray() << QStringList{"tasks"} << noFiles
                                  << QStringList{u("E|tasks|缺少 tasks 对象")};
    QTest::newRow("tasks-without-keys") << QByteArray(R"({"tasks": {}})") << none << noFiles
                                        << QStringList{u("E|tasks|缺少 tasks 对象")};
    // An empty main gives one finding and does not end the walk: the sub task's unknown entry id
    // and its badly named global are still reported.
    QTest::newRow("tasks-main-without-keys-subs-still-checked")
        << QByteArray(R"({"tasks": {"main": {}, "subs": [{"entryScriptId": "nope", "writesGlobals": ["x"]}]}})")
        << none << noFiles
        << QStringList{u("E|tasks.main|缺少 tasks.main"), "E|tasks.subs[0].entryScriptId|" + notRegistered("nope"),
                       u("W|tasks.subs[0].writesGlobals|writesGlobals 项 'x' 不符合 {camId}_{metric} 命名")};
    // The patch replaces tasks as a whole, so the base project's sub task is gone and cannot add
    // findings.
    QTest::newRow("entry-id-empty") << QByteArray(R"({"tasks": {"main": {"entryScriptId": ""}}})") << none
                                    << noFiles
                                    << QStringList{u("E|tasks.main.entryScriptId|缺少 entryScriptId")};
    QTest::newRow("entry-id-wrong-type") << QByteArray(R"({"tasks": {"main": {"entryScriptId": 1}}})") << none
                                         << noFiles
                                         << QStringList{u("E|tasks.main.entryScriptId|缺少 entryScriptId")};
    // Ids are compared with their letter case, so "Main" does not find the registered "main".
    QTest::newRow("entry-id-other-case") << QByteArray(R"({"tasks": {"main": {"entryScriptId": "Main"}}})")
                                         << none << noFiles
                                         << QStringList{"E|tasks.main.entryScriptId|" + notRegistered("Main")};
    // The 7 keeps its place in the array and is reported at index 0. The second element is valid:
    // a sub task may use the same script as main.
    QTest::newRow("subs-not-objects")
        << QByteArray(R"({"tasks": {"main": {"entryScriptId": "main"}, "subs": [7, {"entryScriptId": "main"}]}})")
        << none << noFiles << QStringList{u("E|tasks.subs[0].entryScriptId|缺少 entryScriptId")};
    // An object in place of the array is skipped, so its unregistered id "x" is not reported.
    QTest::newRow("subs-not-array")
        << QByteArray(R"({"tasks": {"main": {"entryScriptId": "main"}, "subs": {"entryScriptId": "x"}}})")
        << none << noFiles << QStringList();
    // Of the eight entries the first two pass, since the part after the first underscore may hold
    // more underscores. The next four fail: no underscore, nothing before it, nothing after it,
    // and a hyphen in the first part. The number and the null are passed over without a finding.
    QTest::newRow("writes-globals-names")
        << QByteArray(R"({"tasks": {"main": {"entryScriptId": "main"}, "subs": [{"entryScriptId": "inspect",
              "writesGlobals": ["cam1_area", "cam1_area_max", "area", "_area", "cam1_", "cam-1_area", 3, null]}]}})")
        << none << noFiles
        << QStringList{u("W|tasks.subs[0].writesGlobals|writesGlobals 项 'area' 不符合 {camId}_{metric} 命名"),
                       u("W|tasks.subs[0].writesGlobals|writesGlobals 项 '_area' 不符合 {camId}_{metric} 命名"),
                       u("W|tasks.subs[0].writesGlobals|writesGlobals 项 'cam1_' 不符合 {camId}_{metric} 命名"),
                       u("W|tasks.subs[0].writesGlobals|writesGlobals 项 'cam-1_area' 不符合 {camId}_{metric} 命名")};

    // The empty calibPath of cam1 counts as not given. The 5 keeps index 1 and lacks both id and
    // driver, while cam2 is checked as usual and misses its calibration file.
    QTest::newRow("hardware-cameras")
        << QByteArray(R"({"hardware": {"cameras": [
              {"id": "cam1", "driver": "gige", "configPath": "cameras/cam1.json", "calibPath": "",
               "roiPath": "cameras/cam1.roi"},
              5,
              {"id": "cam2", "driver": "usb", "calibPath": "cameras/missing.calib"}]}})")
        << none << QVariantMap{{"cameras/cam1.json", QByteArray("{}")}, {"cameras/cam1.roi", QByteArray("0 0 8 8")}}
        << QStringList{u("E|hardware.cameras[1].id|缺少 camera id"), u("E|hardware.cameras[1].driver|缺少 camera driver"),
                       u("E|hardware.cameras[2].calibPath|引用的文件不存在：cameras/missing.calib")};
    // An absolute path draws a warning but is still looked up: the existing file gives the warning
    // alone, the missing one gives the warning and then the error on the same field.
    QTest::newRow("hardware-absolute-paths")
        << QByteArray(R"({"hardware": {"cameras": [
              {"id": "cam1", "driver": "gige", "configPath": "{dir}/cameras/cam1.json",
               "roiPath": "{dir}/cameras/none.roi"}]}})")
        << none << QVariantMap{{"cameras/cam1.json", QByteArray("{}")}}
        << QStringList{u("W|hardware.cameras[0].configPath|path 疑似绝对路径；请使用相对 yslib 目录的路径"),
                       u("W|hardware.cameras[0].roiPath|path 疑似绝对路径；请使用相对 yslib 目录的路径"),
                       u("E|hardware.cameras[0].roiPath|引用的文件不存在：{dir}/cameras/none.roi")};
    QTest::newRow("hardware-without-cameras") << QByteArray(R"({"hardware": {"lights": 2}})") << none << noFiles
                                              << QStringList();
    // The array is not searched for cameras, so the 5 inside it goes unreported.
    QTest::newRow("hardware-not-object") << QByteArray(R"({"hardware": [{"cameras": [5]}]})") << none << noFiles
                                         << QStringList();

    // Both the empty object and the number lack a path, and they keep their indexes 1 and 2, so
    // the missing b.json is reported at index 3.
    QTest::newRow("models")
        << QByteArray(R"({"models": {"runner": "models/runner.bin",
              "configs": [{"configPath": "models/a.json"}, {}, 5, {"configPath": "models/b.json"}]}})")
        << none << QVariantMap{{"models/runner.bin", QByteArray("\x7f")}, {"models/a.json", QByteArray("{}")}}
        << QStringList{u("E|models.configs[1].configPath|缺少 path"), u("E|models.configs[2].configPath|缺少 path"),
                       u("E|models.configs[3].configPath|引用的文件不存在：models/b.json")};
    // A config path needs to exist but may be a folder; a key that ends in a slash in the files
    // column stands for a folder to create.
    QTest::newRow("models-runner-missing-folder-accepted")
        << QByteArray(R"({"models": {"runner": "models/gone.bin", "configs": [{"configPath": "models/"}]}})")
        << none << QVariantMap{{"models/", QByteArray()}}
        << QStringList{u("E|models.runner|引用的文件不存在：models/gone.bin")};

    // The presence of the aggregate key counts, not its value, so null is reported as well. The
    // group without the key and the number 4 are passed over.
    QTest::newRow("process-groups")
        << QByteArray(R"({"processGroups": [{"name": "g0"}, {"aggregate": null}, 4, {"aggregate": ["a"]}]})")
        << none << noFiles
        << QStringList{u("W|processGroups[1]|不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本"),
                       u("W|processGroups[3]|不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本")};
    QTest::newRow("process-groups-not-array") << QByteArray(R"({"processGroups": {"aggregate": 1}})") << none
                                              << noFiles << QStringList();

    // The row expects a warning for the declaration behind // too, but none for the double one;
    // cam2_code follows the naming rule.
    QTest::newRow("global-naming")
        << QByteArray() << none
        << QVariantMap{{"scripts/inspect.ys", QByteArray("global float count = 0\n// global int old\n"
                                                         "global double ratio = 1\nglobal char cam2_code = 'a'\n")}}
        << QStringList{u("W|scripts/inspect.ys|global 变量 'count' 不符合 {camId}_{metric} 命名"),
                       u("W|scripts/inspect.ys|global 变量 'old' 不符合 {camId}_{metric} 命名")};
    // inspect.ys imports main.ys, which closes a ring because the base main.ys leads back to
    // inspect.ys.
    QTest::newRow("import-cycle")
        << QByteArray() << none
        << QVariantMap{{"scripts/inspect.ys", QByteArray("import \"main.ys\";\nglobal int cam1_area = 0\n")}}
        << QStringList{u("E|scripts|检测到 import 循环依赖")};
    QTest::newRow("duplicate-global")
        << QByteArray() << none
        << QVariantMap{{"scripts/inspect.ys", QByteArray("\nglobal int cam1_count = 1\n")}}
        << QStringList{u("E|scripts|跨脚本 global 'cam1_count' 重复定义：scripts/main.ys:2, scripts/inspect.ys:2")};

    // Every group of checks at once: the findings follow the order of the walk.
    QTest::newRow("order-of-checks")
        << QByteArray(R"({"schemaVersion": 0, "project": [], "tasks": {"main": {"entryScriptId": "x"}},
              "hardware": {"cameras": [{}]}, "models": {"runner": "r.bin"}, "processGroups": [{"aggregate": 1}],
              "scripts": [{"id": "main", "path": "scripts/main.ys", "role": "boss"}]})")
        << none
        << QVariantMap{{"scripts/inspect.ys", QByteArray("global int count = 0\n")},
                       {"scripts/main.ys", QByteArray("global bool flag = true\n")}}
        << QStringList{unsupported,
                       u("E|project|缺少 project 对象"),
                       u("E|scripts[0].role|script role 必须为 main、sub 或 module"),
                       "E|tasks.main.entryScriptId|" + notRegistered("x"),
                       u("E|hardware.cameras[0].id|缺少 camera id"),
                       u("E|hardware.cameras[0].driver|缺少 camera driver"),
                       u("E|models.runner|引用的文件不存在：r.bin"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/inspect.ys"),
                       u("W|processGroups[0]|不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本"),
                       u("W|scripts/main.ys|global 变量 'flag' 不符合 {camId}_{metric} 命名")};
}

void TstValidator::schemaWalk()
{
    QFETCH(QByteArray, patch);
    QFETCH(QStringList, removed);
    QFETCH(QVariantMap, files);
    QFETCH(QStringList, expected);

    ProjectFolder folder;
    QVERIFY(folder.isValid());
    // The row's files replace base scripts of the same name, which is how a row changes the
    // content of main.ys or inspect.ys.
    QVERIFY(folder.writeScripts(files));
    QVERIFY(folder.writeProject(folder.projectText(patch, removed)));

    // The temporary folder's path is known only now, so the placeholder in the expected lines is
    // filled in here.
    expected.replaceInStrings(QStringLiteral("{dir}"), folder.root());
    QCOMPARE(issueLines(validateProjectFile(folder.projectPath())), expected);
}

// Registered paths against the .ys files found on disk.
void TstValidator::registryMatching_data()
{
    QTest::addColumn<QByteArray>("scripts");
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<QStringList>("expected");

    // The name follows the naming rule, so the content adds no warning. Two strays with this same
    // text draw no duplicate error either: unregistered scripts are reported but not analysed.
    const QByteArray plain("global int cam1_x = 0\n");
    const QString absolute = u("W|scripts[0].path|path 疑似绝对路径；请使用相对 yslib 目录的路径");

    // The paths are cleaned of ".", ".." and doubled slashes before they are matched with the
    // disk; compared as written, both scripts would be reported as strays.
    QTest::newRow("dot-slash-registration")
        << QByteArray(R"([{"id": "main", "path": "./scripts/main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/../scripts//inspect.ys", "role": "sub"}])")
        << QVariantMap{} << QStringList();
    // The row has no platform condition, so the same two findings are expected where the file
    // system itself ignores letter case.
    QTest::newRow("other-letter-case")
        << QByteArray(R"([{"id": "main", "path": "scripts/Main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}])")
        << QVariantMap{}
        << QStringList{u("E|scripts[0].path|引用的文件不存在：scripts/Main.ys"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/main.ys")};
    // The absolute spelling draws its warning but still matches main.ys on disk, so no stray is
    // reported.
    QTest::newRow("absolute-registration")
        << QByteArray(R"([{"id": "main", "path": "{dir}/scripts/main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}])")
        << QVariantMap{} << QStringList{absolute};
    // Other endings and the folder named like a script are left out. top.ys comes ahead of the
    // nested file, so the list is not sorted by the full path.
    QTest::newRow("nested-stray-scripts-only")
        << QByteArray(R"([{"id": "main", "path": "scripts/main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}])")
        << QVariantMap{{"top.ys", plain}, {"scripts/lib/deep/util.ys", plain}, {"scripts/notes.txt", plain},
                       {"scripts/old.ys.bak", plain}, {"folder.ys/", QByteArray()}}
        << QStringList{u("W|scripts|磁盘上的脚本未登记到 scripts[]：top.ys"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/lib/deep/util.ys")};
    // The ending is matched without regard to letter case, while the message keeps the spelling on
    // disk.
    QTest::newRow("extension-in-capitals-counts")
        << QByteArray(R"([{"id": "main", "path": "scripts/main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"}])")
        << QVariantMap{{"scripts/Extra.YS", plain}}
        << QStringList{u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/Extra.YS")};
    // The folder still counts as a registered path, so the disk search runs and finds both
    // scripts. The id "main" is registered as well, so only the sub task's entry is unknown.
    QTest::newRow("registered-folder-is-not-a-script")
        << QByteArray(R"([{"id": "main", "path": "scripts", "role": "main"}])") << QVariantMap{}
        << QStringList{u("E|scripts[0].path|登记的脚本不是普通文件：scripts"),
                       "E|tasks.subs[0].entryScriptId|" + notRegistered("inspect"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/inspect.ys"),
                       u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/main.ys")};
    QTest::newRow("no-path-registered-no-walk")
        << QByteArray(R"([{"id": "main", "role": "main"}, {"id": "inspect", "role": "sub"}])") << QVariantMap{}
        << QStringList{u("E|scripts[0].path|缺少 script path"), u("E|scripts[1].path|缺少 script path")};
    QTest::newRow("registered-twice")
        << QByteArray(R"([{"id": "main", "path": "scripts/main.ys", "role": "main"},
                         {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"},
                         {"id": "again", "path": "scripts/inspect.ys", "role": "module"}])")
        << QVariantMap{}
        << QStringList{u("E|scripts|跨脚本 global 'cam1_area' 重复定义：scripts/inspect.ys:1, scripts/inspect.ys:1")};
}

void TstValidator::registryMatching()
{
    QFETCH(QByteArray, scripts);
    QFETCH(QVariantMap, files);
    QFETCH(QStringList, expected);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts(files));
    // The row's array is pasted into a patch whose one key replaces scripts; the rest of the base
    // project stays.
    QVERIFY(folder.writeProject(folder.projectText("{\"scripts\": " + scripts + "}")));

    expected.replaceInStrings(QStringLiteral("{dir}"), folder.root());
    QCOMPARE(issueLines(validateProjectFile(folder.projectPath())), expected);
}

// Whole project texts that are not a JSON object, or only just one.
void TstValidator::rawText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expectedStart"); // empty: no finding at all

    // Just the fixed beginning is compared, because the reason behind it comes from the parser and
    // differs from row to row.
    const QString invalid = u("E|yslib|JSON 无效：");
    QTest::newRow("blanks-only") << QByteArray(" \n\t ") << invalid;
    // The file is not empty, yet no text is left once the mark is taken off.
    QTest::newRow("bom-only") << QByteArray("\xEF\xBB\xBF") << invalid;
    QTest::newRow("root-array") << QByteArray("[{\"schemaVersion\": 1}]") << invalid;
    QTest::newRow("root-string") << QByteArray("\"project\"") << invalid;
    QTest::newRow("truncated") << ProjectFolder::baseProjectText().left(80) << invalid;
    // A complete object followed by one more brace is refused instead of being read up to the end
    // of the object.
    QTest::newRow("trailing-garbage") << ProjectFolder::baseProjectText() + "}" << invalid;
    // The length is passed because the first byte is zero and a measured length would be 0. The 12
    // covers the eleven bytes written here and the literal's closing zero.
    QTest::newRow("binary-garbage") << QByteArray("\x00\xff\xfe{\x01\"a\":\x80]", 12) << invalid;
    QTest::newRow("nested-too-deep") << QByteArray(100000, '[') << invalid;
    // The brackets are balanced, so the depth of 5000 is what makes the text invalid, even under a
    // key the validator has no use for.
    QTest::newRow("nested-too-deep-in-ignored-key")
        << "{\"extra\": " + QByteArray(5000, '[') + QByteArray(5000, ']') + "}" << invalid;
    // The number counts, not its spelling: 1.0 here and 1e0 in the next row both equal 1. The copy
    // is needed because replace works in place.
    QTest::newRow("schema-version-one-point-zero")
        << QByteArray(ProjectFolder::baseProjectText()).replace("\"schemaVersion\": 1", "\"schemaVersion\": 1.0")
        << QString();
    QTest::newRow("schema-version-exponent")
        << QByteArray(ProjectFolder::baseProjectText()).replace("\"schemaVersion\": 1", "\"schemaVersion\": 1e0")
        << QString();
    QTest::newRow("with-bom") << "\xEF\xBB\xBF" + ProjectFolder::baseProjectText() << QString();
    // The name's bytes are not valid UTF-8, yet the text is still accepted and the name still
    // counts as present.
    QTest::newRow("gbk-display-name")
        << QByteArray(ProjectFolder::baseProjectText()).replace("Line A", "\xb2\xe2\xca\xd4") << QString();
    // The member holds 8 << 20 = 8388608 bytes. mid(1) drops the base text's opening brace, so its
    // members continue the object begun here.
    QTest::newRow("huge-ignored-member")
        << "{\"blob\": \"" + QByteArray(8 << 20, 'x') + "\"," + ProjectFolder::baseProjectText().mid(1)
        << QString();
}

void TstValidator::rawText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expectedStart);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    QVERIFY(folder.writeProject(text));
    const QStringList lines = issueLines(validateProjectFile(folder.projectPath()));
    if (expectedStart.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        // Text that cannot be parsed must give this one finding, with no follow-ups about missing
        // keys.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(expectedStart), qPrintable(lines.first()));
        // Strictly longer than the fixed beginning, so a message without a reason fails.
        QVERIFY2(lines.first().size() > expectedStart.size(), "the parser's reason is missing");
    }
}

void TstValidator::unreadableProjectFile_data()
{
    QTest::addColumn<QString>("kind");
    // Says whether a reason must follow the fixed beginning of the message.
    QTest::addColumn<bool>("reasonGiven");

    QTest::newRow("missing-file") << "missing" << true;
    // Reading an empty file succeeds, so there is no system error to quote. A file holding only
    // blanks is reported as invalid JSON instead, as in rawText.
    QTest::newRow("zero-bytes") << "empty" << false;
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("named-pipe") << "fifo" << true;
    QTest::newRow("no-permission") << "locked" << true;
}

void TstValidator::unreadableProjectFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, reasonGiven);

    ProjectFolder folder;
    const QString path = folder.projectPath();
    // The kind "missing" matches none of the branches, so nothing is created at the path.
    if (kind == QLatin1String("empty"))
        QVERIFY(folder.writeProject(QByteArray()));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("fifo")) {
        // Opening a pipe that has no writer normally blocks, so a validator that simply opened the
        // path would hang this row.
        if (!TestSupport::hasFifos())
            QSKIP("Windows has no FIFOs");
        QVERIFY(TestSupport::makeFifo(path));
    }
    if (kind == QLatin1String("locked")) {
        // Root reads files whatever their permission bits say, so the row would prove nothing
        // there.
        if (!TestSupport::permissionsHold())
            QSKIP("permissions do not hold for root or on Windows");
        QVERIFY(folder.writeProject(folder.projectText()));
        // The permissions are taken away after the write, which would otherwise fail.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    }

    const ValidationIssues issues = validateProjectFile(path);
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues.first().severity, IssueSeverity::Error);
    QCOMPARE(issues.first().field, QStringLiteral("yslib"));
    const QString prefix = u("无法读取 yslib：");
    QVERIFY2(issues.first().message.startsWith(prefix), qPrintable(issues.first().message));
    // Compares two truth values: the empty file's message must be exactly the prefix, the others
    // must go on after it.
    QCOMPARE(issues.first().message.size() > prefix.size(), reasonGiven);
}

// The text is checked against the folder of a path that has no file; only an empty path stops at once.
void TstValidator::textWithoutFile()
{
    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    const QByteArray text = folder.projectText();
    // The path is used for its folder, where the scripts do exist, so the unwritten project file
    // itself draws no finding.
    QCOMPARE(issueLines(validateProjectJson(QString::fromUtf8(text), folder.path("not-written.yslib"))),
             QStringList());
    // The relative script paths now start from a folder without scripts, so both are missing.
    QCOMPARE(issueLines(validateProjectJson(QString::fromUtf8(text), folder.path("elsewhere/p.yslib"))),
             QStringList({u("E|scripts[0].path|引用的文件不存在：scripts/main.ys"),
                          u("E|scripts[1].path|引用的文件不存在：scripts/inspect.ys")}));
    // The message ends at the colon because the path it quotes is empty.
    QCOMPARE(issueLines(validateProjectJson(QString::fromUtf8(text), QString())),
             QStringList{u("E|yslib|无效的 yslib 路径：")});
}

// Scripts that are not text, or cannot be read at all, give findings or are skipped; nothing crashes.
void TstValidator::badScripts_data()
{
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<QString>("special"); // a registered script replaced by a pipe or a folder
    QTest::addColumn<QStringList>("expected");

    QByteArray garbage;
    // A xorshift generator with a fixed seed gives the same 65536 bytes on each run, so a failure
    // can be repeated. The seed must not be zero, as the sequence would then stay zero.
    quint32 seed = 2463534242u;
    for (int i = 0; i < 64 * 1024; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        garbage.append(char(seed & 0xff));
    }
    QTest::newRow("binary-garbage") << QVariantMap{{"scripts/inspect.ys", garbage}} << QString() << QStringList();
    // The line breaks put the declaration on a line of its own; it has to be found despite the
    // noise on both sides.
    QTest::newRow("garbage-with-declaration")
        << QVariantMap{{"scripts/inspect.ys", garbage + "\nglobal int bad = 0\n" + garbage}} << QString()
        << QStringList{u("W|scripts/inspect.ys|global 变量 'bad' 不符合 {camId}_{metric} 命名")};
    // Twenty thousand open braces test that deep nesting does no harm; the global is well named,
    // so no finding is expected.
    QTest::newRow("unbalanced-braces")
        << QVariantMap{{"scripts/inspect.ys", QByteArray(20000, '{') + "\nglobal int cam1_area = 0\n"}}
        << QString() << QStringList();
    // Never read, and never passed: the runtime would block on a pipe or fail on a folder.
    const QString notRegular = u("E|scripts[1].path|登记的脚本不是普通文件：scripts/inspect.ys");
    QTest::newRow("named-pipe-as-script") << QVariantMap{} << "fifo" << QStringList{notRegular};
    QTest::newRow("folder-as-script") << QVariantMap{} << "folder" << QStringList{notRegular};
    // If the script were read, the name "bad" would draw a naming warning, so the empty list shows
    // that it was skipped.
    QTest::newRow("unreadable-script-skipped")
        << QVariantMap{{"scripts/inspect.ys", QByteArray("global int bad = 0\n")}} << "locked" << QStringList();
}

void TstValidator::badScripts()
{
    QFETCH(QVariantMap, files);
    QFETCH(QString, special);
    QFETCH(QStringList, expected);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts(files));
    QVERIFY(folder.writeProject(folder.projectText()));
    const QString inspect = folder.path(QStringLiteral("scripts/inspect.ys"));
    // The regular file has to go first, because neither a pipe nor a folder can be created under a
    // name in use. The folder gets an inner one, so it is not empty.
    if (special == QLatin1String("fifo") || special == QLatin1String("folder"))
        QVERIFY(QFile::remove(inspect));
    if (special == QLatin1String("fifo")) {
        if (!TestSupport::hasFifos())
            QSKIP("Windows has no FIFOs");
        QVERIFY(TestSupport::makeFifo(inspect));
    }
    else if (special == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(inspect + QStringLiteral("/inner")));
    if (special == QLatin1String("locked")) {
        // Where permissions are not enforced the script would be read and give a warning, so the
        // row is skipped.
        if (!TestSupport::permissionsHold())
            QSKIP("permissions do not hold for root or on Windows");
        QVERIFY(folder.writeFiles(files));
        // Done last, since the content could not be written once the permissions are gone.
        QVERIFY(QFile::setPermissions(inspect, QFileDevice::Permissions()));
    }

    QCOMPARE(issueLines(validateProjectFile(folder.projectPath())), expected);
}

// A subfolder that cannot be listed yields no stray-script findings from inside it.
void TstValidator::unreadableSubfolder()
{
    if (!TestSupport::permissionsHold())
        QSKIP("permissions do not hold for root or on Windows");
    ProjectFolder folder;
    QVERIFY(folder.writeScripts());
    // With the folder readable, this file would be reported as a stray, so an empty result shows
    // that the folder was passed over.
    QVERIFY(folder.writeFiles({{"locked/stray.ys", QByteArray("x")}}));
    QVERIFY(folder.writeProject(folder.projectText()));
    const QString locked = folder.path(QStringLiteral("locked"));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const QStringList lines = issueLines(validateProjectFile(folder.projectPath()));
    // The permissions come back before the comparison, because QCOMPARE returns on failure and
    // would leave a folder that the clean-up cannot empty.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(lines, QStringList());
}

// The second script registered under another spelling of scripts/inspect.ys. Every check resolves
// the spelling the one way the runtime does (either slash, "." and ".." by name), so the existence
// check, the registry, the naming check and the analyses all see the same file; a pipe or a folder
// there is an error instead of a script skipped in silence.
void TstValidator::scriptPathSpellings_data()
{
    QTest::addColumn<QString>("registered");
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QStringList>("expected");

    // The message quotes the path as registered, not in its resolved form, so each spelling has
    // its own text.
    const auto notRegular = [](const char *path) {
        return u("E|scripts[1].path|登记的脚本不是普通文件：%1").arg(QLatin1String(path));
    };
    QTest::newRow("pipe-as-written") << "scripts/inspect.ys" << true << QStringList{notRegular("scripts/inspect.ys")};
    // This matters on POSIX, where a backslash is an ordinary character in a file name: passed on
    // unchanged, the path would name a file that does not exist.
    QTest::newRow("pipe-under-backslash") << "scripts\\inspect.ys" << true
                                          << QStringList{notRegular("scripts\\inspect.ys")};
    // The folder nosuch does not exist, so the system could not follow this path; removing the
    // pair "nosuch/.." by name leads to the pipe.
    QTest::newRow("pipe-under-missing-folder-and-dot-dot") << "nosuch/../scripts/inspect.ys" << true
                                                           << QStringList{notRegular("nosuch/../scripts/inspect.ys")};
    QTest::newRow("pipe-under-dot-segments") << "./scripts/./inspect.ys" << true
                                             << QStringList{notRegular("./scripts/./inspect.ys")};
    // main.ys is registered by the first entry, so inspect.ys is the only stray. Being
    // unregistered, it is not analysed and its badly named global goes unmentioned.
    QTest::newRow("folder-registered")
        << "scripts" << false
        << QStringList{notRegular("scripts"), u("W|scripts|磁盘上的脚本未登记到 scripts[]：scripts/inspect.ys")};
    // Both findings depend on the content, so they prove that the file was read. The naming
    // warning comes before the duplicate error, and both quote the registered spelling.
    QTest::newRow("file-under-backslash-is-read")
        << "scripts\\inspect.ys" << false
        << QStringList{u("W|scripts\\inspect.ys|global 变量 'bad' 不符合 {camId}_{metric} 命名"),
                       u("E|scripts|跨脚本 global 'cam1_count' 重复定义：scripts/main.ys:2, scripts\\inspect.ys:2")};
    QTest::newRow("file-under-dot-dot-is-read")
        << "nosuch/../scripts/inspect.ys" << false
        << QStringList{u("W|nosuch/../scripts/inspect.ys|global 变量 'bad' 不符合 {camId}_{metric} 命名"),
                       u("E|scripts|跨脚本 global 'cam1_count' 重复定义：scripts/main.ys:2, nosuch/../scripts/inspect.ys:2")};
}

void TstValidator::scriptPathSpellings()
{
    QFETCH(QString, registered);
    QFETCH(bool, pipe);
    QFETCH(QStringList, expected);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts({{"scripts/inspect.ys", QByteArray("global int bad = 0\nglobal int cam1_count = 0\n")}}));
    const QString inspect = folder.path(QStringLiteral("scripts/inspect.ys"));
    if (pipe) {
#ifdef Q_OS_UNIX
        // mkfifo fails if the name exists, so the script just written is removed first.
        QVERIFY(QFile::remove(inspect));
        QCOMPARE(::mkfifo(QFile::encodeName(inspect).constData(), 0600), 0);
#else
        QSKIP("named pipes in the file system are POSIX");
#endif
    }
    // The change goes through the JSON classes rather than through text, so that toJson escapes
    // the backslashes in a registered path.
    QJsonObject project = QJsonDocument::fromJson(folder.projectText()).object();
    QJsonArray scripts = project.value(QStringLiteral("scripts")).toArray();
    QJsonObject second = scripts.at(1).toObject();
    second.insert(QStringLiteral("path"), registered);
    // Qt's JSON getters return copies, so the changed entry must be put back into the array, and
    // the array back into the project, or the edit is lost.
    scripts.replace(1, second);
    project.insert(QStringLiteral("scripts"), scripts);
    QVERIFY(folder.writeProject(QJsonDocument(project).toJson()));

    QCOMPARE(issueLines(validateProjectFile(folder.projectPath())), expected);
}

void TstValidator::demoProjectHasNoFinding()
{
    const QString demo = qEnvironmentVariable("VANTREL_SOURCE_DIR")
        + QStringLiteral("/examples/projects/demo/demo.yslib");
    // Without the environment variable the path begins at the root folder and normally does not
    // exist, so the test is then skipped too.
    if (!QFileInfo::exists(demo))
        QSKIP("the demo project is not in this tree");
    QCOMPARE(issueLines(validateProjectFile(demo)), QStringList());
}

// Supplies main without a GUI application; the moc output below belongs to the Q_OBJECT class
// defined in this source file.
QTEST_GUILESS_MAIN(TstValidator)
#include "tst_validator.moc"
