#include "update/net/partialdownload.h"

#include "fs/atomicwrite.h"
#include "fs/filereads.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cstring>

namespace {

constexpr qint64 kMetaMaxBytes = 64 * 1024;
constexpr qint64 kWriteBlockBytes = 256 * 1024;

// Something other than a regular file where ours belongs is never opened (a FIFO would block).
Result<void> usablePath(const QString &path)
{
    const Fs::EntryKind kind = Fs::entryKindAt(path);
    if (kind != Fs::EntryKind::Other)
        return {};
    return Failure{QStringLiteral("not a regular file: %1").arg(path)};
}

QString header(const DirectHttpGet::Answer &answer, const char *lowerName)
{
    return QString::fromLatin1(answer.header(lowerName)).trimmed();
}

// "bytes START-END/TOTAL" (TOTAL may be "*"); false when it is not that form.
bool parseContentRange(const QString &text, qint64 *start, qint64 *end, qint64 *total)
{
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    bool startOk = false;
    bool endOk = false;
    *start = match.captured(1).toLongLong(&startOk);
    *end = match.captured(2).toLongLong(&endOk);
    *total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return startOk && endOk && *end >= *start && (*total < 0 || *end < *total);
}

} // namespace

PartialDownload::PartialDownload(const QString &targetPath, const QUrl &url, const QString &expectedSha256)
    : m_target(targetPath)
    , m_partialPath(targetPath + QStringLiteral(".partial"))
    , m_metaPath(targetPath + QStringLiteral(".partial.json"))
    , m_url(url.toString())
    , m_sha256(expectedSha256.trimmed().toLower())
{
}

void PartialDownload::setLimits(qint64 maxBytes, qint64 freeSpaceMarginBytes)
{
    m_maxBytes = maxBytes;
    m_margin = qMax<qint64>(0, freeSpaceMarginBytes);
}

PartialDownload::~PartialDownload()
{
    if (m_file.isOpen())
        keepForLater();
}

Result<void> PartialDownload::open()
{
    const Result<void> folder = Fs::ensureParentDirectory(m_target);
    if (!folder)
        return folder;
    // The target too, so that a package is never fetched only to be refused at the end.
    for (const QString &path : {m_target, m_partialPath, m_metaPath}) {
        const Result<void> usable = usablePath(path);
        if (!usable)
            return usable;
    }

    m_resumeOffset = 0;
    if (resumable() && Fs::entryKindAt(m_partialPath) == Fs::EntryKind::Regular) {
        const Result<QByteArray> metaBytes = Fs::readRegularFile(m_metaPath, kMetaMaxBytes);
        if (metaBytes) {
            const QJsonObject meta = QJsonDocument::fromJson(*metaBytes).object();
            if (meta.value(QStringLiteral("url")).toString() == m_url
                && meta.value(QStringLiteral("sha256")).toString().toLower() == m_sha256) {
                m_etag = meta.value(QStringLiteral("etag")).toString();
                m_lastModified = meta.value(QStringLiteral("lastModified")).toString();
                m_total = static_cast<qint64>(meta.value(QStringLiteral("length")).toDouble(-1));
                m_resumeOffset = QFileInfo(m_partialPath).size();
                if (m_total >= 0 && m_resumeOffset > m_total)
                    m_resumeOffset = 0;
            }
        }
    }

    m_file.setFileName(m_partialPath);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Failure{m_file.errorString()};
    // Asked again of what was opened: something swapped in after the look above is never written.
    if (!Fs::isOpenRegularFile(m_file)) {
        m_file.close();
        return Failure{QStringLiteral("not a regular file: %1").arg(m_partialPath)};
    }
    if (m_resumeOffset == 0 && !truncate()) {
        m_file.close();
        return Failure{m_error};
    }
    m_size = m_resumeOffset;
    return {};
}

QList<QPair<QByteArray, QByteArray>> PartialDownload::requestHeaders() const
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (m_resumeOffset <= 0)
        return headers;
    headers << qMakePair(QByteArray("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(m_resumeOffset) + '-');
    // If-Range needs a strong validator; a weak one is only compared on the answer.
    const QString validator = !m_etag.isEmpty() && !m_etag.startsWith(QLatin1String("W/")) ? m_etag : m_lastModified;
    if (!validator.isEmpty())
        headers << qMakePair(QByteArray("If-Range"), validator.toLatin1());
    return headers;
}

bool PartialDownload::begin(const DirectHttpGet::Answer &answer)
{
    const int status = answer.status;
    const QString etag = header(answer, "etag");
    const QString lastModified = header(answer, "last-modified");

    if (status == 206) {
        qint64 start = -1;
        qint64 end = -1;
        qint64 total = -1;
        const bool rangeOk = parseContentRange(header(answer, "content-range"), &start, &end, &total)
            && m_resumeOffset > 0 && start == m_resumeOffset && (total < 0 || end == total - 1)
            && (m_total < 0 || total < 0 || total == m_total);
        const bool sameEntity = (m_etag.isEmpty() || etag.isEmpty() || etag == m_etag)
            && (m_lastModified.isEmpty() || lastModified.isEmpty() || lastModified == m_lastModified);
        if (rangeOk && sameEntity) {
            if (!m_file.seek(m_resumeOffset)) {
                m_error = m_file.errorString();
                return false;
            }
            m_size = m_resumeOffset;
            m_buffered = 0;
            if (total >= 0)
                m_total = total;
            m_take = Take::Append;
            return allowFor(m_total);
        }
        // A range of something else: useless here, and the next try starts from zero.
        m_take = Take::Mismatch;
        m_resumeOffset = 0;
        return truncate();
    }

    if (status >= 200 && status <= 299) {
        m_take = Take::FromZero;
        m_resumeOffset = 0;
        return truncate() && allowFor(answer.contentLength())
            && writeMeta(etag, lastModified, answer.contentLength());
    }

    // Not the file (an error page, a redirect): a continued partial stays as it is.
    if (m_resumeOffset > 0) {
        m_take = Take::Ignore;
        return true;
    }
    m_take = Take::FromZero;
    QFile::remove(m_metaPath);
    m_total = -1;
    // Its length is no reason to fail: the server's own answer says more. It is still bounded.
    return truncate() && allowFor(-1);
}

bool PartialDownload::restartFromZero()
{
    m_take = Take::FromZero;
    m_resumeOffset = 0;
    m_total = -1;
    QFile::remove(m_metaPath);
    return truncate() && allowFor(-1);
}

bool PartialDownload::append(const char *data, qint64 size)
{
    if (m_take == Take::Ignore || m_take == Take::Mismatch)
        return true;
    if (m_failed)
        return false;
    if (m_allowance >= 0 && size > m_allowance - m_size) {
        // Others may have made room since the answer began; only what is free now counts.
        if (!allowFor(-1) || size > m_allowance - m_size)
            return limitError(m_size + size, false);
    }
    if (m_buffered + size > kWriteBlockBytes && !flush())
        return false;
    if (size >= kWriteBlockBytes) {
        const Result<void> written = Fs::writeAllBytes(m_file, data, size);
        if (!written)
            return fail(QStringLiteral("unable to write %1: %2").arg(m_partialPath, written.error()));
    } else {
        if (m_buffer.empty())
            m_buffer.resize(size_t(kWriteBlockBytes));
        std::memcpy(m_buffer.data() + m_buffered, data, size_t(size));
        m_buffered += size;
    }
    m_size += size;
    return true;
}

bool PartialDownload::flush()
{
    if (m_failed)
        return false;
    if (m_buffered == 0)
        return true;
    // A short write is retried, so that the one that fails (a full disk) says why.
    const Result<void> written = Fs::writeAllBytes(m_file, m_buffer.data(), m_buffered);
    m_buffered = 0;
    if (!written)
        return fail(QStringLiteral("unable to write %1: %2").arg(m_partialPath, written.error()));
    return true;
}

bool PartialDownload::fail(const QString &error)
{
    m_error = error;
    m_failed = true;
    return false;
}

bool PartialDownload::freeSpaceAllowance(qint64 *room, qint64 *available) const
{
    const QStorageInfo volume(QFileInfo(m_partialPath).absolutePath());
    *available = volume.isValid() ? volume.bytesAvailable() : -1;
    if (*available < 0)
        return false;
    // Bytes not yet written out still need their room.
    *room = qMax<qint64>(0, (m_size - m_buffered) + *available - m_margin);
    return true;
}

bool PartialDownload::allowFor(qint64 announcedTotal)
{
    qint64 room = 0;
    qint64 available = 0;
    m_allowance = m_maxBytes >= 0 ? m_maxBytes : -1;
    if (freeSpaceAllowance(&room, &available))
        m_allowance = m_allowance >= 0 ? qMin(m_allowance, room) : room;
    if (announcedTotal >= 0 && m_allowance >= 0 && announcedTotal > m_allowance)
        return limitError(announcedTotal, true);
    return true;
}

bool PartialDownload::limitError(qint64 total, bool announced)
{
    m_limitReached = true;
    qint64 room = 0;
    qint64 available = 0;
    const bool bySpace = freeSpaceAllowance(&room, &available) && (m_maxBytes < 0 || room < m_maxBytes);
    const QString folder = QFileInfo(m_partialPath).absolutePath();
    QString text;
    if (bySpace && announced) {
        text = QStringLiteral("not enough free space in %1 for a download of %2 bytes: %3 bytes free, %4 kept free")
                   .arg(folder)
                   .arg(total)
                   .arg(available)
                   .arg(m_margin);
    } else if (bySpace) {
        text = QStringLiteral("not enough free space in %1: download stopped at %2 bytes, %3 bytes free, %4 kept free")
                   .arg(folder)
                   .arg(m_size)
                   .arg(available)
                   .arg(m_margin);
    } else if (announced) {
        text = QStringLiteral("download of %1 bytes is larger than the limit of %2 bytes").arg(total).arg(m_maxBytes);
    } else {
        text = QStringLiteral("download larger than the limit of %1 bytes; stopped at %2 bytes").arg(m_maxBytes).arg(m_size);
    }
    return fail(text + QStringLiteral(" URL: ") + m_url);
}

Result<void> PartialDownload::finish()
{
    if (!flush())
        return Failure{m_error};
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return Failure{m_file.errorString()};
    const Result<void> usable = usablePath(m_target);
    if (!usable)
        return usable;
    if (QFileInfo::exists(m_target) && !QFile::remove(m_target))
        return Failure{QStringLiteral("unable to replace %1").arg(m_target)};
    QFile partial(m_partialPath);
    if (!partial.rename(m_target))
        return Failure{partial.errorString()};
    QFile::remove(m_metaPath);
    return {};
}

void PartialDownload::keepForLater()
{
    // Bytes whose write failed, or a body past the limit, are never continued.
    const bool flushed = flush();
    m_file.close();
    const bool described = Fs::entryKindAt(m_metaPath) == Fs::EntryKind::Regular;
    if (!flushed || m_failed || !resumable() || !described || m_size <= 0 || m_take == Take::Mismatch)
        discard();
}

void PartialDownload::discard()
{
    m_buffered = 0;
    m_file.close();
    QFile::remove(m_partialPath);
    QFile::remove(m_metaPath);
}

bool PartialDownload::writeMeta(const QString &etag, const QString &lastModified, qint64 total)
{
    m_etag = etag;
    m_lastModified = lastModified;
    m_total = total;
    if (!resumable())
        return true;
    const QJsonObject meta{{QStringLiteral("url"), m_url},
                           {QStringLiteral("sha256"), m_sha256},
                           {QStringLiteral("etag"), etag},
                           {QStringLiteral("lastModified"), lastModified},
                           {QStringLiteral("length"), static_cast<double>(total)}};
    // Read again after a restart to resume: checked to the disk like every other file kept across one.
    const Result<void> written =
        Fs::writeTextFile(m_metaPath, QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact)));
    if (!written) {
        m_error = written.error();
        m_failed = true;
        return false;
    }
    return true;
}

bool PartialDownload::truncate()
{
    m_size = 0;
    m_buffered = 0;
    // An empty file is left alone: ext4 flushes a file truncated to zero when it is closed, which
    // would hold up every cancel and every finish for the whole body's writeback.
    const bool empty = m_file.size() == 0;
    if (!m_file.seek(0) || (!empty && !m_file.resize(0)))
        return fail(m_file.errorString());
    return true;
}
