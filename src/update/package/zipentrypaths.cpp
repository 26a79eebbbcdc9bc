#include "update/package/zipentrypaths.h"

bool ZipEntryPaths::add(const QString &relative, bool isFolder, QString *reason)
{
    if (relative.isEmpty())
        return true;
    // Case folding maps code points one by one and leaves '/' alone, so the n-th folder of the
    // folded path is the folded n-th folder of the path.
    const QString folded = relative.toCaseFolded();
    const QLatin1Char slash('/');
    for (int cut = folded.indexOf(slash), at = relative.indexOf(slash); cut >= 0 && at >= 0;
         cut = folded.indexOf(slash, cut + 1), at = relative.indexOf(slash, at + 1)) {
        const QString key = folded.left(cut);
        auto seen = m_seen.find(key);
        if (seen == m_seen.end()) {
            m_seen.insert(key, Seen{relative.left(at), true, false});
            continue;
        }
        if (!seen->isFolder) {
            *reason = QStringLiteral("%1 is a file in the package").arg(seen->path);
            return false;
        }
    }
    auto seen = m_seen.find(folded);
    if (seen == m_seen.end()) {
        m_seen.insert(folded, Seen{relative, isFolder, true});
        return true;
    }
    if (seen->isFolder && isFolder) {
        if (seen->isEntry && seen->path == relative) {
            *reason = QStringLiteral("a second entry for %1").arg(relative);
            return false;
        }
        seen->isEntry = true;
        return true;
    }
    if (seen->path == relative && !seen->isFolder && !isFolder)
        *reason = QStringLiteral("a second entry for %1").arg(relative);
    else if (seen->isFolder)
        *reason = QStringLiteral("%1 is a folder in the package").arg(seen->path);
    else
        *reason = QStringLiteral("%1 is a file in the package").arg(seen->path);
    return false;
}
