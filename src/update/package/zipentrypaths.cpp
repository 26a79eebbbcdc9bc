/*
 * Keeps one record per case-folded path and refuses a path that clashes with an earlier one. The
 * parent folders are checked and recorded first, then the path itself, so each answer rests on the
 * calls before it.
 */
#include "update/package/zipentrypaths.h"

Result<void> ZipEntryPaths::add(const QString &relative, bool isFolder)
{
    if (relative.isEmpty())
        return {};
    // Case folding maps code points one by one and leaves '/' alone, so the n-th folder of the
    // folded path is the folded n-th folder of the path.
    const QString folded = relative.toCaseFolded();
    const QLatin1Char slash('/');
    // For a/b/c.txt the cuts fall at 1 and 3, giving a and a/b.
    for (int cut = folded.indexOf(slash), at = relative.indexOf(slash); cut >= 0 && at >= 0;
         cut = folded.indexOf(slash, cut + 1), at = relative.indexOf(slash, at + 1)) {
        const QString key = folded.left(cut);
        auto seen = m_seen.find(key);
        if (seen == m_seen.end()) {
            m_seen.insert(key, Seen{relative.left(at), true, false});
            continue;
        }
        if (!seen->isFolder)
            return Failure{QStringLiteral("%1 is a file in the package").arg(seen->path)};
    }
    auto seen = m_seen.find(folded);
    if (seen == m_seen.end()) {
        m_seen.insert(folded, Seen{relative, isFolder, true});
        return {};
    }
    if (seen->isFolder && isFolder) {
        // After a/b.txt the first entry for folder a passes and is marked below; the next is
        // refused.
        if (seen->isEntry && seen->path == relative)
            return Failure{QStringLiteral("a second entry for %1").arg(relative)};
        seen->isEntry = true;
        return {};
    }
    // At least one of the two is a file here, so every way out fails; files Notes and notes reach
    // the last.
    if (seen->path == relative && !seen->isFolder && !isFolder)
        return Failure{QStringLiteral("a second entry for %1").arg(relative)};
    if (seen->isFolder)
        return Failure{QStringLiteral("%1 is a folder in the package").arg(seen->path)};
    return Failure{QStringLiteral("%1 is a file in the package").arg(seen->path)};
}
