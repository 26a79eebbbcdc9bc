#include "script/wordcache.h"

#include <QHashFunctions>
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

} // namespace

QString WordCache::get(QStringView word)
{
    if (word.size() > kMaxWordLength || word.isEmpty())
        return word.toString();

    thread_local Table table;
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
