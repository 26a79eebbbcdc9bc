/*
 * Builds small folder trees in a temporary directory, weakens one of them and checks whether
 * FolderTrust notices and which path it blames. Windows rows vary entries of an access-control
 * list, while the rows for other platforms vary modes, owners, groups and links, so one build
 * holds just one of the two tables. A _data slot describes the rows, and the slot of the same name
 * builds the folders anew for each row, applies the change through FolderGrant and then asks
 * FolderTrust. The last test runs on both platforms and asks about ownership alone.
 */
#include "env/foldertrust.h"
#include "foldergrant.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <accctrl.h>
#endif

// Each row builds <base>/inst (the installation) and <base>/above/target, then asks whether
// anyone but the installation's owner and the administrators could change the target.
class TestFolderTrust : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_WIN
    void aclGrants_data();
    void aclGrants();
#else
    void modesAndOwners_data();
    void modesAndOwners();
#endif
    void ownerOfAMarker();
};

#ifdef Q_OS_WIN

// Rows differ in who gets the right, on which folder, and whether the entry is inherited. A row
// with onDisk set goes through the whole path check; the others weigh a single list in memory and
// leave the folder on disk unchanged.
void TestFolderTrust::aclGrants_data()
{
    QTest::addColumn<QString>("grantee");   // "users" or "everyone"
    QTest::addColumn<QString>("grantOn");   // "", "target" or "above"
    QTest::addColumn<uint>("rights");
    QTest::addColumn<uint>("inheritance");
    QTest::addColumn<bool>("onDisk");       // set on the folder, or only added to the ACL read from it
    QTest::addColumn<bool>("isProtected");

    const uint write = FILE_GENERIC_WRITE;
    const uint tree = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    // Nothing is added here, so the list read from the target is weighed as it stands. If this row
    // failed, the results of the in-memory rows below would mean nothing.
    QTest::newRow("no-grant") << "users" << "" << 0u << 0u << false << true;
    QTest::newRow("users-may-write-the-folder") << "users" << "target" << write << tree << false << false;
    // One right without inheritance is enough to fail: on a folder FILE_ADD_FILE is the bit that
    // lets a user place a new file in it.
    QTest::newRow("users-may-add-files") << "users" << "target" << uint(FILE_ADD_FILE) << uint(NO_INHERITANCE) << false
                                         << false;
    // WRITE_DAC changes no file by itself, but whoever holds it can rewrite the list and give
    // himself all the other rights, so it counts as being able to write.
    QTest::newRow("users-may-change-the-acl") << "users" << "target" << uint(WRITE_DAC) << uint(NO_INHERITANCE) << false
                                              << false;
    QTest::newRow("users-may-read") << "users" << "target" << uint(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) << tree
                                    << false << true;
    // Applies to what is created below only; the key files are checked one by one.
    QTest::newRow("users-write-inherit-only") << "users" << "target" << write << uint(INHERIT_ONLY | tree) << false
                                              << true;
    // FILE_DELETE_CHILD on the parent lets its holder delete the target whatever the target's own
    // list says, and so put another in its place.
    QTest::newRow("users-may-delete-in-the-folder-above") << "users" << "above" << uint(FILE_DELETE_CHILD)
                                                          << uint(NO_INHERITANCE) << false << false;
    // Adding beside the folder cannot replace it.
    QTest::newRow("users-may-add-in-the-folder-above") << "users" << "above" << uint(FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY)
                                                       << uint(NO_INHERITANCE) << false << true;
    QTest::newRow("users-may-write-the-folder-on-disk") << "users" << "target" << write << tree << true << false;
    QTest::newRow("everyone-may-write-the-folder-on-disk") << "everyone" << "target" << write << tree << true << false;
}

void TestFolderTrust::aclGrants()
{
    QFETCH(QString, grantee);
    QFETCH(QString, grantOn);
    QFETCH(uint, rights);
    QFETCH(uint, inheritance);
    QFETCH(bool, onDisk);
    QFETCH(bool, isProtected);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString inst = base.path() + QStringLiteral("/inst");
    const QString above = base.path() + QStringLiteral("/above");
    const QString target = above + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(inst));
    QVERIFY(QDir().mkpath(target));
    const FolderTrust trust(inst);
    // The temporary folder itself must pass, or no row says anything.
    const Result<void> before = trust.isProtected(target);
    QVERIFY2(before.ok(), qPrintable(before.error()));

    // An empty grantOn also selects the target, which is what the no-grant row weighs.
    const QString granted = grantOn == QLatin1String("above") ? above : target;
    const WELL_KNOWN_SID_TYPE sid = grantee == QLatin1String("users") ? WinBuiltinUsersSid : WinWorldSid;
    QString error;
    if (onDisk) {
        // As `icacls <folder> /grant Users:(OI)(CI)W` does.
        QVERIFY2(FolderGrant::grant(granted, sid, rights, inheritance, &error), qPrintable(error));
        // Here the folder really changes, so the check has to read the new entry back from disk.
        // Just the end of the message is compared, which leaves open how the path before it is
        // spelled.
        const Result<void> afterGrant = trust.isProtected(target);
        const QString &why = afterGrant.error();
        QCOMPARE(afterGrant.ok(), isProtected);
        if (!isProtected)
            QVERIFY2(why.endsWith(QStringLiteral("is writable by other users")), qPrintable(why));
        return;
    }
    // The ACL the grant gives the folder on Windows, weighed by the rule the check applies to it.
    FolderGrant::Acl acl;
    QVERIFY2(acl.read(granted, &error), qPrintable(error));
    if (!grantOn.isEmpty())
        QVERIFY2(acl.add(sid, rights, inheritance, &error), qPrintable(error));
    // The last argument tells the check whether this is the target itself or a folder above it.
    // The right to add files shows the difference: it fails with true on the target and passes
    // with false on the folder above.
    const Result<void> weighed = trust.checkAcl(granted, acl.owner(), acl.dacl(), granted == target);
    QCOMPARE(weighed.ok(), isProtected);
    if (!isProtected)
        QCOMPARE(weighed.error(), granted + QStringLiteral(" is writable by other users"));
}

#else

namespace {

// Rows are written before the temporary folder exists, so they carry a placeholder. The text is
// taken by value, because replace() changes the string it is called on.
QString expand(QString text, const QString &base)
{
    return text.replace(QStringLiteral("{base}"), base);
}

} // namespace

// A failing row also names the path to be blamed. That keeps a row from passing because some other
// folder of the tree was refused.
void TestFolderTrust::modesAndOwners_data()
{
    QTest::addColumn<QString>("kind");      // "folder", "file", "link-through-open-folder", "missing"
    QTest::addColumn<uint>("aboveMode");
    QTest::addColumn<uint>("targetMode");
    QTest::addColumn<QString>("byNobody");  // entries handed to another user: "above", "target", "inst"
    // Group 0 is a real group and is used by a row below, so "leave it alone" has to be a negative
    // number.
    QTest::addColumn<int>("targetGroup");   // -1: left as made
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<bool>("isProtected");
    QTest::addColumn<QString>("why");

    const QString above = QStringLiteral("{base}/above");
    const QString target = QStringLiteral("{base}/above/target");
    const QString writable = QStringLiteral(" is writable by other users");
    const QString owned = QStringLiteral(" is owned by another user");
    QTest::newRow("owner-only") << "folder" << 0755u << 0755u << "" << -1 << false << true << "";
    QTest::newRow("target-world-writable") << "folder" << 0755u << 0777u << "" << -1 << false << false << target + writable;
    // The sticky leave is for the folders above only: others could still add files to the target.
    QTest::newRow("target-sticky-world-writable") << "folder" << 0755u << 01777u << "" << -1 << false << false
                                                  << target + writable;
    // Mode 0775 gives the group write access but not the others, so the verdict rests on the group
    // alone.
    QTest::newRow("target-writable-by-a-shared-group") << "folder" << 0755u << 0775u << "" << int(FolderGrant::kNoGroup)
                                                       << true << false << target + writable;
    // root's own group "root" has no other member: the group-writable umask of private groups.
    QTest::newRow("target-writable-by-the-owners-private-group") << "folder" << 0755u << 0775u << "" << 0 << true
                                                                 << true << "";
    // The target's own mode is harmless here. Write access to its parent is enough to rename it
    // away and put another in its place, so the parent is the one named.
    QTest::newRow("above-world-writable") << "folder" << 0777u << 0755u << "" << -1 << false << false << above + writable;
    QTest::newRow("above-sticky-like-tmp") << "folder" << 01777u << 0755u << "" << -1 << false << true << "";
    // The sticky bit keeps strangers from renaming entries they do not own, but an entry's own
    // owner still may. A target that belongs to someone else therefore fails even below a folder
    // like /tmp.
    QTest::newRow("above-sticky-target-of-another-user") << "folder" << 01777u << 0755u << "target" << -1 << true
                                                         << false << target + owned;
    QTest::newRow("target-of-another-user") << "folder" << 0755u << 0755u << "target" << -1 << true << false
                                            << target + owned;
    QTest::newRow("above-of-another-user") << "folder" << 0755u << 0755u << "above" << -1 << true << false
                                           << above + owned;
    // Both folders go to the same other user. Trust follows the owner of the installation and not
    // the user running the test, so this passes where the target handed over alone does not.
    QTest::newRow("target-of-the-installations-owner") << "folder" << 0755u << 0755u << "target,inst" << -1 << true
                                                       << true << "";
    QTest::newRow("file-owner-only") << "file" << 0755u << 0644u << "" << -1 << false << true << "";
    QTest::newRow("file-world-writable") << "file" << 0755u << 0666u << "" << -1 << false << false << target + writable;
    // The folders on the path as written are fine; the link leads to open/real, and open has mode
    // 0777. Blaming open shows that the folders on the way to the link's destination are examined
    // too.
    QTest::newRow("link-through-open-folder") << "link-through-open-folder" << 0755u << 0755u << "" << -1 << false
                                              << false << QStringLiteral("{base}/open") + writable;
    QTest::newRow("missing") << "missing" << 0755u << 0755u << "" << -1 << false << false
                             << target + QStringLiteral(" cannot be examined: ");
}

void TestFolderTrust::modesAndOwners()
{
    QFETCH(QString, kind);
    QFETCH(uint, aboveMode);
    QFETCH(uint, targetMode);
    QFETCH(QString, byNobody);
    QFETCH(int, targetGroup);
    QFETCH(bool, needsRoot);
    QFETCH(bool, isProtected);
    QFETCH(QString, why);
    if (needsRoot && !FolderGrant::isRoot())
        QSKIP("handing files to another user needs root");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString inst = base.path() + QStringLiteral("/inst");
    const QString above = base.path() + QStringLiteral("/above");
    const QString target = above + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(inst));
    QVERIFY(QDir().mkpath(above));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(TestSupport::writeFile(target, "key"));
    } else if (kind == QLatin1String("link-through-open-folder")) {
        const QString open = base.path() + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(open + QStringLiteral("/real")));
        // The mode is set explicitly because a folder made by mkpath is subject to the umask,
        // which would usually take the write bit for others away again.
        QVERIFY(FolderGrant::changeMode(open, 0777));
        QVERIFY(QFile::link(open + QStringLiteral("/real"), target));
    }
    if (kind != QLatin1String("missing") && kind != QLatin1String("link-through-open-folder"))
        QVERIFY(FolderGrant::changeMode(target, targetMode));
    QVERIFY(FolderGrant::changeMode(above, aboveMode));
    // The effective user stays the owner, so the group is the one thing that changes.
    if (targetGroup >= 0)
        QVERIFY(FolderGrant::changeOwner(target, ::geteuid(), targetGroup));
    // Skipping empty parts matters: an empty column would otherwise give one empty entry, and the
    // temporary folder itself would be handed over. "target,inst" becomes the two entries
    // above/target and inst.
    const QStringList handed = byNobody.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : handed)
        QVERIFY(FolderGrant::changeOwner(base.path() + QLatin1Char('/') + (entry == QLatin1String("target") ? QStringLiteral("above/target") : entry),
                                         FolderGrant::kNobody));

    // Built after the owners have changed, since the row that hands over inst expects its new
    // owner to be the trusted one.
    const FolderTrust trust(inst);
    const Result<void> checked = trust.isProtected(target);
    const QString &reason = checked.error();
    QCOMPARE(checked.ok(), isProtected);
    if (!isProtected)
        QVERIFY2(reason.startsWith(expand(why, base.path())), qPrintable(reason));
    // Let the temporary folder go.
    QVERIFY(FolderGrant::changeMode(above, 0755));
}

#endif

// The marker and inst are made by the same process and so share an owner, which must be accepted.
// A path that does not exist has no owner to compare and must be refused.
void TestFolderTrust::ownerOfAMarker()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString inst = base.path() + QStringLiteral("/inst");
    const QString marker = base.path() + QStringLiteral("/src");
    QVERIFY(QDir().mkpath(inst));
    QVERIFY(QDir().mkpath(marker));
    const FolderTrust trust(inst);
    QVERIFY(trust.isOwnedByTrusted(marker));
    QVERIFY(!trust.isOwnedByTrusted(base.path() + QStringLiteral("/missing")));
#ifndef Q_OS_WIN
    // A plain return and not a skip, because the checks above have already run and should count as
    // a pass.
    if (!FolderGrant::isRoot())
        return;
    QVERIFY(FolderGrant::changeOwner(marker, FolderGrant::kNobody));
    QVERIFY(!trust.isOwnedByTrusted(marker));
#endif
}

QTEST_GUILESS_MAIN(TestFolderTrust)
#include "tst_foldertrust.moc"
