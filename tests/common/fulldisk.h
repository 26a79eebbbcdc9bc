#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

// A folder whose writes fail for want of space. As root it is a small tmpfs of its own, filled up
// to `spare` bytes by fill(); otherwise fill() lowers the file-size limit of this process to
// `spare`, so that every write past it fails (EFBIG) as it would on a full volume.
class FullDisk
{
public:
    explicit FullDisk(int sizeKiB = 512)
        : m_dir(std::make_unique<QTemporaryDir>())
    {
#ifdef Q_OS_LINUX
        if (m_dir->isValid() && ::geteuid() == 0) {
            const QByteArray where = QFile::encodeName(m_dir->path());
            const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k,mode=0755";
            m_mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) == 0;
        }
#else
        Q_UNUSED(sizeKiB)
#endif
    }

    ~FullDisk()
    {
        release();
#ifdef Q_OS_LINUX
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir->path()).constData(), MNT_DETACH);
#endif
    }

    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isValid() const { return m_dir->isValid(); }
    bool isOwnVolume() const { return m_mounted; }
    QString path() const { return m_dir->path(); }

    // Leaves about `spare` bytes that can still be written.
    bool fill(qint64 spare = 0)
    {
#ifdef Q_OS_LINUX
        if (m_mounted) {
            QFile filler(path() + QStringLiteral("/.filler"));
            if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return false;
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            filler.close();
            // Give back what the caller asked for, rounded up to whole pages.
            const qint64 size = QFile(filler.fileName()).size();
            return QFile(filler.fileName()).resize(qMax<qint64>(0, size - ((spare + 4095) / 4096) * 4096));
        }
        return limitFileSize(spare);
#else
        Q_UNUSED(spare)
        return false;
#endif
    }

    // Every write that would take a file of this process past `bytes` fails, on any volume.
    bool limitFileSize(qint64 bytes)
    {
#ifdef Q_OS_LINUX
        if (m_limited || ::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return false;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        m_limited = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        return m_limited;
#else
        Q_UNUSED(bytes)
        return false;
#endif
    }

    // Space again, for checks after the failure.
    void release()
    {
#ifdef Q_OS_LINUX
        if (m_mounted)
            QFile::remove(path() + QStringLiteral("/.filler"));
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
            std::signal(SIGXFSZ, m_previousHandler);
            m_limited = false;
        }
#endif
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_mounted = false;
#ifdef Q_OS_LINUX
    bool m_limited = false;
    rlimit m_saved{};
    void (*m_previousHandler)(int) = SIG_DFL;
#endif
};
