#include "script/wordcache.h"

#include <QHashFunctions>
#include <QThreadStorage>
#include <QVector>

namespace {

constexpr int kSlotCount = 4096;       // a power of two
constexpr int kMaxFilled = kSlotCount / 2;
constexpr int kMaxProbes = 8;
constexpr int kMaxWordLength = 32;     // longer texts are rarely repeated

struct Table
{
    QVector<QString> entries = QVector<QString>(kSlotCount);
    int filled = 0;
};

// No thread_local object with a destructor: mingw-w64's emulated TLS can free a thread's storage
// before it runs those destructors, and a pool thread leaving at exit then freed its strings
// through freed memory. Qt deletes each table as its thread finishes; the pointer only finds it fast.
thread_local Table *t_table = nullptr;

struct OwnedTable
{
    Table table;
    ~OwnedTable() { t_table = nullptr; }
};

Table &threadTable()
{
    if (!t_table) {
        static QThreadStorage<OwnedTable *> tables;
        auto *owned = new OwnedTable;
        tables.setLocalData(owned);
        t_table = &owned->table;
    }
    return *t_table;
}

} // namespace

QString WordCache::get(QStringView word)
{
    if (word.size() > kMaxWordLength || word.isEmpty())
        return word.toString();

    Table &table = threadTable();
    QString *entries = table.entries.data();
    uint slot = qHash(word) & (kSlotCount - 1);
    for (int probe = 0; probe < kMaxProbes; ++probe, slot = (slot + 1) & (kSlotCount - 1)) {
        QString &entry = entries[slot];
        if (entry.isNull()) {
            if (table.filled >= kMaxFilled) {
                // Full: start afresh rather than grow, so the cache stays small.
                table.entries = QVector<QString>(kSlotCount);
                table.filled = 0;
                return word.toString();
            }
            entry = word.toString();
            ++table.filled;
            return entry;
        }
        if (entry == word)
            return entry;
    }
    return word.toString();
}
