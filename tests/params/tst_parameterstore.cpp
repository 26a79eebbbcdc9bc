/*
 * Drives parameter stores and single parameters through writes, deletes, startup and shutdown, and
 * compares the messages, entries and method signatures that result. In the store cases a
 * StoreFixture turns short op texts into signals emitted from a writer thread, the store handles
 * them in its own thread, and its messages and entries come back as lines of text. Two cases
 * bypass the store and call a BaseParameter directly, to see return values and the length limit.
 * Captured log lines go through one list guarded by a mutex, and the startup case needs the global
 * store list empty and leaves it so.
 */
#include "storefixture.h"

#include "params/baseimageobject.h"
#include "params/baseparameter.h"
#include "params/parameterstores.h"
#include "params/sourceparameter.h"

#include <QPointer>
#include <QtTest>

#include <mutex>

// Lets a test table carry meta-object pointers as a column, since addColumn() and QFETCH work only
// with types known to QMetaType.
Q_DECLARE_METATYPE(const QMetaObject *)

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// The index fills two places, and last is the array length minus one: index 4 on length 4 reads
// "roi[4]" and "(4>3)". Both numbers are 64 bits wide because the smallest int taken as a length
// gives a last index below the int range.
QString lengthMessage(const QString &name, qint64 index, qint64 last)
{
    return u("修改参数:%1[%2] 时,遇到了数组长度超限(%3>%4)问题。").arg(name).arg(index).arg(index).arg(last);
}

QString mismatchMessage(const QString &name)
{
    return u("修改参数:%1 时,遇到了参数格式不一致问题").arg(name);
}

// Expects the name without its brackets: a write to "int[3]" is reported as "int".
QString invalidNameMessage(const QString &name)
{
    return u("创建参数:%1 时,遇到了参数名非法问题。").arg(name);
}

// Unlike the other write messages, this one shows the whole text as it was sent, brackets
// included, because no index could be read from it.
QString indexMessage(const QString &name)
{
    return u("写入变量：%1 时，参数名数组定位获取失败").arg(name);
}

QString deleteMessage(const QString &name)
{
    return u("删除变量：%1 时，变量未创建").arg(name);
}

// Every case runs against a store with its own thread and one living in the test's thread.
void addStoreRow(const char *tag, const QStringList &ops, const QStringList &messages, const QStringList &state)
{
    QTest::addRow("own-thread/%s", tag) << true << ops << messages << state;
    QTest::addRow("caller-thread/%s", tag) << false << ops << messages << state;
}

// Guards debugLines, which the message handler fills from whichever thread is logging while the
// test reads it from its own.
std::mutex debugLinesMutex;
QStringList debugLines;

void collectDebugLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings and other kinds are dropped so that they cannot upset the exact comparison of the
    // collected lines.
    if (type != QtDebugMsg)
        return;
    std::lock_guard<std::mutex> locker(debugLinesMutex);
    debugLines.append(message);
}

// The handle is opaque and its text differs by platform, so QDebug formats it here to match an id
// that was logged through qDebug(). Without nospace() a blank would follow the id.
QString threadIdText(Qt::HANDLE id)
{
    QString text;
    QDebug(&text).nospace() << id;
    return text;
}

} // namespace

// Qt Test calls the private slots in declaration order, and calls a _data companion first to get
// the rows. Stores made without a thread of their own live in the thread that runs these slots, so
// their queued calls wait until the fixture delivers them.
class TstParameterStore : public QObject
{
    Q_OBJECT

private slots:
    void writes_data();
    void writes();
    void badIndexText_data();
    void badIndexText();
    void directCalls_data();
    void directCalls();
    void longestArray();
    void printThreadIdOnce_data();
    void printThreadIdOnce();
    void ownThreadStoreEnds_data();
    void ownThreadStoreEnds();
    void callerThreadStoreReleasesParameters();
    void startupStores();
    void metaInterface_data();
    void metaInterface();
};

// The number in brackets has two meanings. On a name not yet created it is the array length, and
// each element gets the given value; on a created one it is the index of the element to write.
// State lines read name, length, then type:value for each element, and a scalar has length 0 with
// one value.
void TstParameterStore::writes_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("state");

    addStoreRow("scalar-create", {"gain=1:5"}, {}, {"gain -> gain(0) [1:5]"});
    addStoreRow("scalar-same-kind-replaces", {"gain=1:5", "gain=1:8"}, {}, {"gain -> gain(0) [1:8]"});
    // The number before the colon is the type. A write of type 2 to a parameter of type 1 is
    // refused, and the old value stays.
    addStoreRow("scalar-kind-mismatch-keeps-first", {"gain=1:5", "gain=2:6"}, {mismatchMessage("gain")},
                {"gain -> gain(0) [1:5]"});
    // The first op makes four elements of 7, the second sets the third of them to 9, and the last
    // asks for index 4 where 3 is the highest, so it only produces a message.
    addStoreRow("array-create-element-write-and-overrun", {"roi[4]=1:7", "roi[2]=1:9", "roi[4]=1:1"},
                {lengthMessage("roi", 4, 3)}, {"roi -> roi(4) [1:7, 1:7, 1:9, 1:7]"});
    addStoreRow("array-element-kind-mismatch", {"roi[2]=1:7", "roi[1]=2:3"}, {mismatchMessage("roi")},
                {"roi -> roi(2) [1:7, 1:7]"});
    // A negative index is reported with the same wording as one that is too large, so the text
    // reads "(-1>3)".
    addStoreRow("array-index-minus-one-existing", {"roi[4]=1:7", "roi[-1]=1:1"}, {lengthMessage("roi", -1, 3)},
                {"roi -> roi(4) [1:7, 1:7, 1:7, 1:7]"});
    // As the length of a new name, -1 is accepted: the parameter counts as created, keeps -1 as
    // its length and has no elements. A later element write then sees a last index of -1 - 1 = -2.
    addStoreRow("array-index-minus-one-new-name", {"roi[-1]=1:7"}, {}, {"roi -> roi(-1) []"});
    addStoreRow("array-without-elements-rejects-element-write", {"roi[-1]=1:7", "roi[0]=1:7"},
                {lengthMessage("roi", 0, -2)}, {"roi -> roi(-1) []"});
    addStoreRow("array-zero-length", {"roi[0]=1:7"}, {}, {"roi -> roi(0) []"});
    // Signs and leading zeros are allowed: "+03" creates three elements and "002" addresses the
    // third.
    addStoreRow("array-plus-sign-and-leading-zero", {"roi[+03]=1:7", "roi[002]=1:8"}, {},
                {"roi -> roi(3) [1:7, 1:7, 1:8]"});
    addStoreRow("array-smallest-index-on-existing", {"roi[3]=1:7", "roi[-2147483648]=1:1"},
                {lengthMessage("roi", -2147483648LL, 2)}, {"roi -> roi(3) [1:7, 1:7, 1:7]"});
    // The last index is -2147483648 - 1, which does not fit an int, so the store has to subtract
    // in 64 bits to report -2147483649.
    addStoreRow("array-smallest-index-as-length", {"roi[-2147483648]=1:7", "roi[0]=1:7"},
                {lengthMessage("roi", 0, -2147483649LL)}, {"roi -> roi(-2147483648) []"});
    addStoreRow("array-huge-first-length-refused", {"roi[2000000000]=1:7"},
                {u("创建参数:roi[2000000000] 时,遇到了数组长度超限(2000000000>100000)问题。")},
                {"roi -> not created"});
    // The refused length leaves an entry that is not created, so the 2 in the second op is again a
    // length and not an index.
    addStoreRow("array-huge-first-length-then-sound-one", {"roi[2000000000]=1:7", "roi[2]=1:8"},
                {u("创建参数:roi[2000000000] 时,遇到了数组长度超限(2000000000>100000)问题。")},
                {"roi -> roi(2) [1:8, 1:8]"});
    // A plain write leaves a single value but the length stays 3, so the length and the number of
    // values can differ afterwards.
    addStoreRow("scalar-write-replaces-whole-array", {"roi[3]=1:7", "roi=1:2"}, {}, {"roi -> roi(3) [1:2]"});
    // Both types are 1 here, yet an array with no elements answers a plain write with the mismatch
    // message and stays empty.
    addStoreRow("scalar-write-to-array-without-elements", {"roi[0]=1:7", "roi=1:2"}, {mismatchMessage("roi")},
                {"roi -> roi(0) []"});
    // Index 0 reaches a scalar's one value although its length is 0. The limit shown for index 1
    // still comes from the length, 0 - 1 = -1.
    addStoreRow("element-write-to-scalar", {"gain=1:5", "gain[0]=1:6", "gain[1]=1:7"},
                {lengthMessage("gain", 1, -1)}, {"gain -> gain(0) [1:6]"});
    addStoreRow("text-after-bracket-ignored", {"roi[2]tail=1:7"}, {}, {"roi -> roi(2) [1:7, 1:7]"});
    addStoreRow("name-leading-digit-rejected", {"1gain=1:5"}, {invalidNameMessage("1gain")}, {"1gain -> not created"});
    addStoreRow("name-reserved-rejected", {"int=1:5"}, {invalidNameMessage("int")}, {"int -> not created"});
    addStoreRow("array-name-reserved-rejected", {"int[3]=1:5"}, {invalidNameMessage("int")}, {"int -> not created"});
    // Even an empty name gets an entry, so the state line starts with nothing before the arrow.
    addStoreRow("array-empty-base-name-rejected", {"[3]=1:5"}, {invalidNameMessage("")}, {" -> not created"});
    addStoreRow("name-underscore-letters-digit-accepted", {"_roi2=1:5"}, {}, {"_roi2 -> _roi2(0) [1:5]"});
    addStoreRow("rejected-name-validated-again", {"int=1:5", "int=1:6"},
                {invalidNameMessage("int"), invalidNameMessage("int")}, {"int -> not created"});
    // A rejected name keeps its place in the order, and "1a[2]" finds the entry that "1a" left
    // behind instead of adding another. The name is checked again on each write, hence two
    // messages.
    addStoreRow("rejected-name-entry-kept-beside-others", {"1a=1:1", "gain=1:2", "1a[2]=1:3"},
                {invalidNameMessage("1a"), invalidNameMessage("1a")}, {"1a -> not created", "gain -> gain(0) [1:2]"});
    addStoreRow("creation-order-kept", {"gain=1:1", "roi[2]=2:2", "_x=3:3"}, {},
                {"gain -> gain(0) [1:1]", "roi -> roi(2) [2:2, 2:2]", "_x -> _x(0) [3:3]"});
    // The index in a delete is cut off: the whole array goes, not its third element.
    addStoreRow("delete-bracketed-name-removes-array", {"roi[4]=1:7", "gain=1:1", "-roi[2]"}, {},
                {"gain -> gain(0) [1:1]"});
    addStoreRow("delete-twice", {"roi[4]=1:7", "-roi", "-roi"}, {deleteMessage("roi")}, {});
    addStoreRow("delete-unknown-keeps-full-name", {"-gain[0]"}, {deleteMessage("gain[0]")}, {});
    // Nothing survives a delete, so the name can come back with another type and as a scalar.
    addStoreRow("delete-then-recreate-as-scalar", {"roi[4]=1:7", "-roi", "roi=2:1"}, {}, {"roi -> roi(0) [2:1]"});
    // An entry that was never created can still be deleted, so the only message is the one from
    // the write.
    addStoreRow("delete-rejected-entry", {"int=1:5", "-int"}, {invalidNameMessage("int")}, {});
}

void TstParameterStore::writes()
{
    QFETCH(bool, ownThread);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, state);

    StoreFixture fixture(ownThread);
    fixture.apply(ops);
    // apply() returns only after the store has handled the ops, so messages and state are final
    // here without any further wait.
    QCOMPARE(fixture.takeMessages(), messages);
    QCOMPARE(fixture.state(), state);
}

void TstParameterStore::badIndexText_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << "roi[]";
    QTest::newRow("letters") << "roi[a]";
    QTest::newRow("digits-then-letter") << "roi[2a]";
    QTest::newRow("fraction") << "roi[1.5]";
    QTest::newRow("hexadecimal") << "roi[0x4]";
    // Blanks around the number are refused although they are harmless to many number parsers, so
    // the store cannot lean on a conversion that skips them.
    QTest::newRow("leading-space") << "roi[ 2]";
    QTest::newRow("trailing-space") << "roi[2 ]";
    QTest::newRow("sign-only") << "roi[-]";
    QTest::newRow("full-width-digit") << u("roi[２]");
    // This row and the next are the first values outside the int range on either side; -2147483648
    // itself is still accepted in the writes table.
    QTest::newRow("beyond-int") << "roi[2147483648]";
    QTest::newRow("below-int") << "roi[-2147483649]";
    QTest::newRow("no-closing-bracket") << "roi[4";
    QTest::newRow("nested-brackets") << "roi[[2]]";
}

// A failed index leaves an existing array untouched and adds no entry.
void TstParameterStore::badIndexText()
{
    QFETCH(QString, name);

    for (const bool ownThread : {true, false}) {
        StoreFixture fixture(ownThread);
        // The array exists first, so a misread index would show up as a changed element. The final
        // write to gain shows that the store carries on after the failure.
        fixture.apply({QStringLiteral("roi[2]=1:7"), name + QStringLiteral("=1:9"), QStringLiteral("gain=1:1")});
        QCOMPARE(fixture.takeMessages(), QStringList{indexMessage(name)});
        QCOMPARE(fixture.state(), QStringList({"roi -> roi(2) [1:7, 1:7]", "gain -> gain(0) [1:1]"}));
    }
}

void TstParameterStore::directCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");

    // The result is not a success flag for create(): a new parameter, a rejected name and a type
    // mismatch all give false, and only the message tells them apart. The modify rows give true
    // for a refused change and false for one that was made.
    QTest::newRow("create-new") << "create" << false << QStringList();
    QTest::newRow("create-rejected") << "create-int" << false << QStringList{invalidNameMessage("int")};
    QTest::newRow("create-mismatch") << "create-twice-mismatch" << false << QStringList{mismatchMessage("gain")};
    QTest::newRow("modify-not-created") << "modify" << true
                                        << QStringList{u("修改参数:gain 时,遇到了参数未创建问题。")};
    QTest::newRow("modify-element-not-created") << "modify-element" << true
                                                << QStringList{u("修改参数:gain 时,遇到了参数未创建问题。")};
    QTest::newRow("modify-same-kind") << "create-then-modify" << false << QStringList();
    QTest::newRow("modify-element-out-of-range") << "array-then-modify-element" << true
                                                 << QStringList{lengthMessage("gain", 9, 1)};
}

void TstParameterStore::directCalls()
{
    QFETCH(QString, call);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);

    BaseParameter parameter;
    QStringList emitted;
    // Sender and receiver share this thread, so the signal is delivered directly and emitted is
    // complete as soon as a call returns.
    connect(&parameter, &BaseParameter::SendMessage, this, [&emitted](const QString &m) { emitted.append(m); });
    const YsDate value(QVariant(1), 1);
    const QString gain = QStringLiteral("gain");

    // A call text that matches no branch leaves false and no messages, just like a successful
    // create, so a new row needs a branch of its own below.
    bool actual = false;
    if (call == QLatin1String("create")) {
        actual = parameter.create(gain, value);
    } else if (call == QLatin1String("create-int")) {
        actual = parameter.create(QStringLiteral("int"), value);
    } else if (call == QLatin1String("create-twice-mismatch")) {
        parameter.create(gain, value);
        actual = parameter.create(gain, YsDate(QVariant(2), 2));
    } else if (call == QLatin1String("modify")) {
        actual = parameter.modify(gain, value);
    } else if (call == QLatin1String("modify-element")) {
        actual = parameter.modifyElement(gain, value, 0);
    } else if (call == QLatin1String("create-then-modify")) {
        parameter.create(gain, value);
        actual = parameter.modify(gain, YsDate(QVariant(3), 1));
        QCOMPARE(parameter.values(), QVector<YsDate>{YsDate(QVariant(3), 1)});
    } else if (call == QLatin1String("array-then-modify-element")) {
        parameter.createArray(gain, value, 2);
        actual = parameter.modifyElement(gain, value, 9);
    }
    QCOMPARE(actual, result);
    QCOMPARE(emitted, messages);
}

// The limit itself is allowed and one more is refused: 100001 elements give a message, 100000 are
// created. The same object is used for both, so a refused length must not block a later create.
void TstParameterStore::longestArray()
{
    BaseParameter parameter;
    QStringList emitted;
    connect(&parameter, &BaseParameter::SendMessage, this, [&emitted](const QString &m) { emitted.append(m); });

    parameter.createArray(QStringLiteral("roi"), YsDate(QVariant(1), 1), BaseParameter::kMaxArrayLength + 1);
    QVERIFY(!parameter.isCreated());
    parameter.createArray(QStringLiteral("roi"), YsDate(QVariant(1), 1), BaseParameter::kMaxArrayLength);
    QVERIFY(parameter.isCreated());
    QCOMPARE(parameter.values().size(), BaseParameter::kMaxArrayLength);
    QCOMPARE(emitted, QStringList{u("创建参数:roi[100001] 时,遇到了数组长度超限(100001>100000)问题。")});
}

void TstParameterStore::printThreadIdOnce_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("own-thread") << true;
    QTest::newRow("caller-thread") << false;
}

// The line is written once, from the store's thread, however long the event loop keeps running.
void TstParameterStore::printThreadIdOnce()
{
    QFETCH(bool, ownThread);

    StoreFixture fixture(ownThread);
    Qt::HANDLE storeThreadId = nullptr;
    fixture.inStoreThread([&storeThreadId] { storeThreadId = QThread::currentThreadId(); });
    // The two ids must differ for a store with its own thread and be equal otherwise, which one
    // comparison with ownThread covers.
    QCOMPARE(storeThreadId != QThread::currentThreadId(), ownThread);

    {
        // The lock ends with this block. The handler takes the same mutex in the store's thread,
        // so holding it during settle() would leave both threads waiting for each other.
        std::lock_guard<std::mutex> locker(debugLinesMutex);
        debugLines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(collectDebugLine);
    SourceParameter *store = fixture.store;
    fixture.emitFromWriter([store] { emit store->PrintThreadIDSignals(); });
    // The first round lets the queued print run; the others give a print that repeats itself the
    // chance to show up.
    for (int round = 0; round < 5; ++round)
        fixture.settle();
    // The old handler goes back before the comparison, because a failing QCOMPARE returns at once
    // and would leave the collector installed.
    qInstallMessageHandler(previous);

    std::lock_guard<std::mutex> locker(debugLinesMutex);
    QCOMPARE(debugLines, QStringList{u("SourceParameter在新线程槽函数中的ID:") + threadIdText(storeThreadId)});
}

void TstParameterStore::ownThreadStoreEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted-by-creator") << "delete";
    QTest::newRow("thread-quit") << "quit";
    QTest::newRow("delete-later") << "deleteLater";
}

// However the store ends, its thread stops, and the thread object and every parameter are freed,
// including changes still queued when it ends.
void TstParameterStore::ownThreadStoreEnds()
{
    QFETCH(QString, how);

    StoreFixture fixture(true);
    fixture.apply({QStringLiteral("gain=1:1"), QStringLiteral("roi[3]=1:2"), QStringLiteral("int=1:3")});

    // A QPointer turns null when its object is destroyed, so these can be tested after the store
    // and its thread are gone.
    QList<QPointer<BaseParameter>> parameters;
    QPointer<QThread> thread;
    QPointer<SourceParameter> store = fixture.store;
    fixture.inStoreThread([&] {
        for (BaseParameter *parameter : fixture.store->parameters())
            parameters.append(parameter);
        thread = QThread::currentThread();
    });
    // The rejected name "int" counts too: its entry holds a parameter that was never created but
    // still has to be freed.
    QCOMPARE(parameters.size(), 3);
    QVERIFY(thread != QThread::currentThread());

    SourceParameter *raw = fixture.store;
    // There is no settle() after these writes, so many of them may still be waiting when the store
    // ends.
    fixture.emitFromWriter([raw] {
        for (int i = 0; i < 1000; ++i)
            emit raw->ParaWriteSigDate(QStringLiteral("late%1[4]").arg(i), YsDate(QVariant(i), 1));
    });

    // The store now ends by other means. With a null pointer the fixture's destructor deletes
    // nothing; otherwise the store would be deleted twice.
    fixture.store = nullptr;
    if (how == QLatin1String("delete")) {
        // Nothing waits between the delete and the checks, so the destructor must not return
        // before the thread has stopped and its object is freed.
        delete raw;
        QVERIFY(store.isNull());
        QVERIFY(thread.isNull());
    } else {
        if (how == QLatin1String("quit"))
            thread->quit();
        else
            raw->deleteLater();
        // Both of these endings finish in the background. QTRY_VERIFY keeps processing events
        // while it polls, for five seconds by default, where a plain check could run too early.
        QTRY_VERIFY(store.isNull());
        QTRY_VERIFY(thread.isNull());
    }
    for (const QPointer<BaseParameter> &parameter : parameters)
        QVERIFY(parameter.isNull());
}

void TstParameterStore::callerThreadStoreReleasesParameters()
{
    // Declared outside the block so that the pointers outlive the fixture, whose destructor
    // deletes the store at the closing brace.
    QList<QPointer<BaseParameter>> parameters;
    {
        StoreFixture fixture(false);
        fixture.apply({QStringLiteral("gain=1:1"), QStringLiteral("roi[3]=1:2"), QStringLiteral("-gain")});
        // The parameters can be read directly because this store lives in the current thread. gain
        // is already deleted, so only roi is collected.
        for (BaseParameter *parameter : fixture.store->parameters())
            parameters.append(parameter);
        QCOMPARE(fixture.state(), QStringList{"roi -> roi(3) [1:2, 1:2, 1:2]"});
    }
    for (const QPointer<BaseParameter> &parameter : parameters)
        QVERIFY(parameter.isNull());
}

void TstParameterStore::startupStores()
{
    // Must be a reference: the stores created below are added to the shared list, and a copy would
    // stay empty.
    QList<SourceParameter *> &stores = parameterStores();
    QVERIFY(stores.isEmpty());

    createStartupParameterStores();
    QCOMPARE(stores.size(), 2);
    QVERIFY(stores.at(0)->ownThread());
    QVERIFY(stores.at(0)->thread() != QThread::currentThread());
    QVERIFY(stores.at(0)->thread()->isRunning());
    QVERIFY(!stores.at(1)->ownThread());
    QCOMPARE(stores.at(1)->thread(), QThread::currentThread());

    // A copy, so that it keeps the first result. A second startup call must neither add stores nor
    // replace the two that are there.
    const QList<SourceParameter *> first = stores;
    createStartupParameterStores();
    QCOMPARE(stores, first);

    // Both take writes through their queued connections.
    for (SourceParameter *store : first) {
        // The false makes the probe a mere observer: it disconnects at the end of each pass but
        // leaves the store alive for qDeleteAll.
        StoreFixture probe(store, false);
        probe.apply({QStringLiteral("gain=1:4")});
        QCOMPARE(probe.state(), QStringList{"gain -> gain(0) [1:4]"});
    }

    // qDeleteAll() frees the stores but leaves their pointers in the list, so the shared list has
    // to be cleared as well.
    qDeleteAll(first);
    stores.clear();
}

void TstParameterStore::metaInterface_data()
{
    QTest::addColumn<const QMetaObject *>("meta");
    QTest::addColumn<QStringList>("methods"); // "kind access signature", in meta-object order

    // The meta-object lists signals before slots, each group in declaration order, so swapping two
    // declarations changes this list even if the signatures stay the same.
    QTest::newRow("source-parameter")
        << &SourceParameter::staticMetaObject
        << QStringList{"signal public ParaWriteSigDate(QString,YsDate)", "signal public ParaDeleteSigDate(QString)",
                       "signal public SendMessage(QString)", "signal public PrintThreadIDSignals()",
                       "slot public PrintThreadIDSlots()", "slot private ParaWriteSloDate(QString,YsDate)",
                       "slot private ParaDeleteSloDate(QString)"};
    QTest::newRow("base-parameter") << &BaseParameter::staticMetaObject
                                    << QStringList{"signal public SendMessage(QString)"};
    QTest::newRow("base-image-object") << &BaseImageObject::staticMetaObject
                                       << QStringList{"signal public SendMessage(QString)"};
}

// Other programs of the suite connect to the stores by signature, so names, order and access are fixed.
void TstParameterStore::metaInterface()
{
    QFETCH(const QMetaObject *, meta);
    QFETCH(QStringList, methods);

    QStringList actual;
    // Starting at methodOffset() skips what is inherited from QObject, such as destroyed() and
    // deleteLater().
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const char *kind = method.methodType() == QMetaMethod::Signal ? "signal"
                           : method.methodType() == QMetaMethod::Slot ? "slot"
                                                                      : "other";
        const char *access = method.access() == QMetaMethod::Public    ? "public"
                             : method.access() == QMetaMethod::Private ? "private"
                                                                       : "protected";
        actual.append(QStringLiteral("%1 %2 %3").arg(QLatin1String(kind), QLatin1String(access),
                                                     QString::fromLatin1(method.methodSignature())));
    }
    QCOMPARE(actual, methods);
    // A class placed between would keep its own methods below methodOffset(), where the comparison
    // above would miss them.
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
}

QTEST_GUILESS_MAIN(TstParameterStore)
#include "tst_parameterstore.moc"
