#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

// Makes a file or folder unwritable, even for root (through the immutable attribute where the
// file system has one), and undoes it when it goes out of scope. Callers check isWritable() and
// skip when neither worked.
class ReadOnlyGuard
{
public:
    explicit ReadOnlyGuard(const QString &path) : m_path(path)
    {
        m_permissions = QFile::permissions(path);
        QFile::setPermissions(path, QFileInfo(path).isDir() ? (QFile::ReadOwner | QFile::ExeOwner) : QFile::ReadOwner);
        if (isWritable())
            m_chattr = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    ~ReadOnlyGuard()
    {
        if (m_chattr)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, m_permissions);
    }
    ReadOnlyGuard(const ReadOnlyGuard &) = delete;
    ReadOnlyGuard &operator=(const ReadOnlyGuard &) = delete;

    bool isWritable() const
    {
        if (QFileInfo(m_path).isDir()) {
            QFile probe(m_path + QStringLiteral("/.probe"));
            const bool ok = probe.open(QIODevice::WriteOnly);
            probe.remove();
            return ok;
        }
        QFile probe(m_path);
        return probe.open(QIODevice::WriteOnly | QIODevice::Append);
    }

private:
    QString m_path;
    QFile::Permissions m_permissions;
    bool m_chattr = false;
};
