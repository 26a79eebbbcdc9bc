#pragma once

#include <QString>
#include <QVector>

#include <functional>

class QThreadPool;

namespace ast {

// Runs work(0) .. work(count - 1) on the calling thread and on helpers from `pool` (the global pool when
// null), at most the pool's thread count at once, and returns when every index is done. The caller works
// too, so a pool that is busy elsewhere only makes the run slower, never stuck; it first runs
// `meanwhile`, if given, while the helpers have started. An exception thrown by work(i) stops there and
// is kept as the text of index i; the answer is the texts, empty ones where work finished. One thrown
// by `meanwhile` is thrown again once every index is done.
QVector<QString> parallelFor(int count, const std::function<void(int)> &work, QThreadPool *pool = nullptr,
                             const std::function<void()> &meanwhile = nullptr);

} // namespace ast
