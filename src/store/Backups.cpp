#include "store/Backups.h"

#include "store/AtomicFile.h"
#include "store/CanonicalText.h"
#include "store/DataDocument.h"
#include "store/DataFileKeys.h"
#include "store/StampedFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using namespace std::chrono;

const QRegularExpression &copyName()
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("data-([0-9]{8}-[0-9]{6})(?:-([0-9]{3}))?\\.json(\\.gz)?")));
    return re;
}

const QRegularExpression &asideName()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("(autre-compte|conflit-compte|conflit-machine)-([0-9]{8}-[0-9]{6})(?:-[0-9]+)?\\.json")));
    return re;
}

// Level 3: most of level 6's gain on this repetitive text, at twice its speed.
constexpr int compressionLevel = 3;

// The summary rides in the gzip header's comment, so that listing reads no
// more than the first bytes of each copy.
QByteArray comment(Backups::Counts held, qint64 bytes)
{
    return QStringLiteral("answers=%1 days=%2 bytes=%3").arg(held.answers).arg(held.days).arg(bytes).toLatin1();
}

std::optional<QByteArray> gzip(const QByteArray &bytes, QByteArray headerComment)
{
    z_stream stream{};
    if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    gz_header header{};
    header.os = 3; // Unix
    header.comment = reinterpret_cast<Bytef *>(headerComment.data());
    deflateSetHeader(&stream, &header);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))) + headerComment.size() + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The comment of a gzip file's header, reading only its first bytes.
QByteArray headerComment(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray head = file.read(512);
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    QByteArray text(256, '\0');
    gz_header header{};
    header.comment = reinterpret_cast<Bytef *>(text.data());
    header.comm_max = uInt(text.size() - 1);
    inflateGetHeader(&stream, &header);
    char sink[64];
    stream.next_in = reinterpret_cast<Bytef *>(head.data());
    stream.avail_in = uInt(head.size());
    stream.next_out = reinterpret_cast<Bytef *>(sink);
    stream.avail_out = sizeof sink;
    inflate(&stream, Z_BLOCK);
    inflateEnd(&stream);
    return header.done == 1 ? QByteArray(text.constData()) : QByteArray();
}

std::optional<QDateTime> takenAt(const QString &name)
{
    const QRegularExpressionMatch m = copyName().match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const QDateTime taken = QDateTime::fromString(m.captured(1), stampFormat);
    return taken.isValid() ? std::optional(taken) : std::nullopt;
}

// "data-20261212-101500.json.gz" before "data-20261212-101500-002.json.gz".
QString orderKey(const QString &name)
{
    const QRegularExpressionMatch m = copyName().match(name);
    return m.captured(1) + QLatin1Char('-') + (m.captured(2).isEmpty() ? QStringLiteral("001") : m.captured(2));
}

QStringList copyNames(const QDir &dir)
{
    QStringList names;
    for (const QString &name : dir.entryList({QStringLiteral("data-*.json*")}, QDir::Files)) {
        if (Backups::isCopyName(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return orderKey(a) < orderKey(b); });
    return names;
}

// Inflates at most `limit` bytes: a small file can inflate to gigabytes.
std::variant<QByteArray, QString> gunzip(const QByteArray &compressed, qint64 limit)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return QStringLiteral("out of memory");
    QByteArray out;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result == Z_OK && out.size() <= limit) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    if (out.size() > limit)
        return QStringLiteral("it inflates to more than %1 MiB").arg(limit >> 20);
    if (result != Z_STREAM_END)
        return QStringLiteral("it is not a whole gzip file");
    return out;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Answers and days of a document: counted in the text when it is as the
// store writes it (parsing a large file costs more than compressing it).
Backups::Counts heldBy(const QByteArray &document)
{
    if (CanonicalText::Index index; CanonicalText::isCanonical(document, &index))
        return {index.answers, index.days};
    const QJsonDocument parsed = QJsonDocument::fromJson(document);
    return parsed.isObject() ? Backups::summary(parsed.object()) : Backups::Counts{};
}

}

Backups::Backups(QString directory) : m_dir(std::move(directory)) {}

bool Backups::isCopyName(const QString &name)
{
    return takenAt(name).has_value();
}

QString Backups::asideKind(const QString &name)
{
    return asideName().match(name).captured(1);
}

bool Backups::isListedName(const QString &name)
{
    return isCopyName(name) || !asideKind(name).isEmpty();
}

Backups::Counts Backups::summary(const QJsonObject &document)
{
    int answers = 0, days = 0;
    const QJsonObject all = document.value(DataFileKeys::days).toObject();
    for (auto day = all.begin(); day != all.end(); ++day) {
        const qsizetype n = day.value().toObject().size();
        answers += int(n);
        days += n > 0 ? 1 : 0;
    }
    return {answers, days};
}

bool Backups::add(const QByteArray &document, const QDateTime &now, std::optional<Counts> held) const
{
    QDir dir(m_dir);
    if (!AtomicFile::makeFolder(m_dir))
        return false;
    const std::optional<QByteArray> compressed = gzip(document, comment(held ? *held : heldBy(document), document.size()));
    if (!compressed)
        return false;

    // Copies made within the same second get a suffix above every one already
    // used in that second, so that a name freed by pruning is never reused
    // for a newer copy.
    const QString stamp = now.toString(stampFormat);
    QString lastThisSecond; // the order key of the last copy taken in that second
    for (const QString &taken : copyNames(dir)) {
        if (copyName().match(taken).captured(1) == stamp)
            lastThisSecond = orderKey(taken);
    }
    const QString name = stampedFileName(QStringLiteral("data-"), now, QStringLiteral(".json.gz"),
                                         [&](const QString &candidate) { return orderKey(candidate) <= lastThisSecond; }, 3);
    if (!AtomicFile::write(dir.filePath(name), *compressed))
        return false;
    prune(now);
    return true;
}

QList<Backups::Entry> Backups::list() const
{
    return entries(true);
}

QList<Backups::Entry> Backups::entries(bool summaries) const
{
    const QDir dir(m_dir);
    QList<Entry> entries;
    const QStringList names = copyNames(dir);
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        Entry entry;
        entry.name = *it;
        entry.taken = *takenAt(*it);
        entry.storedBytes = QFileInfo(dir.filePath(*it)).size();
        if (it->endsWith(QLatin1String(".gz"))) {
            static const QRegularExpression fields(
                QRegularExpression::anchoredPattern(QStringLiteral("answers=(-?[0-9]+) days=(-?[0-9]+) bytes=([0-9]+)")));
            const QRegularExpressionMatch m = fields.match(QString::fromLatin1(headerComment(dir.filePath(*it))));
            if (!m.hasMatch())
                continue; // not one of ours, or damaged
            entry.answers = m.captured(1).toInt();
            entry.days = m.captured(2).toInt();
            entry.documentBytes = m.captured(3).toLongLong();
        } else if (!summaries) {
            entry.documentBytes = entry.storedBytes;
        } else {
            // A copy not compressed yet (by an earlier version): read whole.
            const std::optional<QByteArray> bytes = read(*it);
            if (!bytes)
                continue;
            const Counts held = heldBy(*bytes);
            entry.answers = held.answers;
            entry.days = held.days;
            entry.documentBytes = bytes->size();
        }
        entries.append(entry);
    }
    return entries;
}

QList<Backups::Entry> Backups::asideList() const
{
    const QDir dir(m_dir);
    QList<Entry> entries;
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QRegularExpressionMatch m = asideName().match(name);
        const QDateTime taken = QDateTime::fromString(m.captured(2), stampFormat);
        if (!m.hasMatch() || !taken.isValid())
            continue;
        // Rare and small beside the copies: read whole.
        const std::optional<QByteArray> bytes = read(name);
        if (!bytes)
            continue;
        const Counts held = heldBy(*bytes);
        entries.append({name, taken, QFileInfo(dir.filePath(name)).size(), bytes->size(), held.answers, held.days, m.captured(1)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.taken != b.taken ? a.taken > b.taken : a.name > b.name;
    });
    return entries;
}

std::optional<QDateTime> Backups::newest() const
{
    const QStringList names = copyNames(QDir(m_dir));
    return names.isEmpty() ? std::nullopt : takenAt(names.last());
}

std::variant<QByteArray, QString> Backups::load(const QString &nameOrPath) const
{
    const QString path = isListedName(nameOrPath) ? QDir(m_dir).filePath(nameOrPath) : nameOrPath;
    // Not blocking, so that opening a named pipe cannot hang; not following
    // a link, which could lead anywhere.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("it is a symbolic link") : errorText(errno);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    const qint64 limit = DataDocument::maxBytes;
    const QString tooLarge = QStringLiteral("it is larger than %1 MiB").arg(limit >> 20);
    if (st.st_size > limit)
        return tooLarge;
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (true) {
        if (size == bytes.size()) {
            if (size > limit)
                return tooLarge; // it grew while being read
            bytes.resize(std::min<qint64>(2 * size, limit + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errorText(errno);
        if (n == 0)
            break;
        size += n;
    }
    bytes.truncate(size);
    if (bytes.startsWith("\x1f\x8b"))
        return gunzip(bytes, limit);
    return bytes;
}

std::optional<QByteArray> Backups::read(const QString &nameOrPath) const
{
    std::variant<QByteArray, QString> loaded = load(nameOrPath);
    if (auto *bytes = std::get_if<QByteArray>(&loaded))
        return std::move(*bytes);
    return std::nullopt;
}

QList<qsizetype> Backups::toRemove(const QList<Copy> &copies, const QDateTime &now, qint64 budget)
{
    QList<qsizetype> order(copies.size());
    std::iota(order.begin(), order.end(), 0);
    // Oldest first; copies of the same second stay in the order given.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return copies[a].taken < copies[b].taken; });

    // Each period keeps its oldest copy; periods nest (hours in days in
    // weeks), so a copy kept for its day was kept for its hour before.
    QList<bool> kept(copies.size(), false);
    std::set<std::pair<int, qint64>> periodsSeen;
    int recent = 0;
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        const qint64 age = copies[*it].taken.secsTo(now);
        if (age < 3600 && recent++ < recentKept)
            kept[*it] = true;
    }
    for (const qsizetype i : order) {
        const qint64 age = copies[i].taken.secsTo(now);
        const qint64 day = copies[i].taken.date().toJulianDay();
        std::pair<int, qint64> period;
        if (age < 48 * 3600)
            period = {0, copies[i].taken.toSecsSinceEpoch() / 3600};
        else if (age < 31 * 86400)
            period = {1, day};
        else if (age < 365 * 86400)
            period = {2, day / 7}; // weeks from Monday
        else
            continue;
        if (periodsSeen.insert(period).second)
            kept[i] = true;
    }

    // Over the budget, the copy whose neighbours are closest in time goes
    // first: what stays still spans the whole history. The newest stays.
    QList<qsizetype> remaining;
    qint64 total = 0;
    for (const qsizetype i : order) {
        if (kept[i]) {
            remaining.append(i);
            total += copies[i].storedBytes;
        }
    }
    while (total > budget && remaining.size() > 1) {
        qsizetype drop = 0; // the oldest, when only it and the newest are left
        qint64 closest = std::numeric_limits<qint64>::max();
        for (qsizetype k = 1; k + 1 < remaining.size(); ++k) {
            const qint64 span = copies[remaining[k - 1]].taken.secsTo(copies[remaining[k + 1]].taken);
            if (span < closest) {
                closest = span;
                drop = k;
            }
        }
        total -= copies[remaining[drop]].storedBytes;
        kept[remaining.takeAt(drop)] = false;
    }

    QList<qsizetype> removed;
    for (qsizetype i = 0; i < copies.size(); ++i) {
        if (!kept[i])
            removed.append(i);
    }
    return removed;
}

void Backups::prune(const QDateTime &now) const
{
    // Copies an earlier version left uncompressed are compressed, once.
    QDir dir(m_dir);
    for (const QString &name : copyNames(dir)) {
        if (name.endsWith(QLatin1String(".gz")))
            continue;
        const std::optional<QByteArray> bytes = read(name);
        const std::optional<QByteArray> compressed = bytes ? gzip(*bytes, comment(heldBy(*bytes), bytes->size())) : std::nullopt;
        if (compressed && AtomicFile::write(dir.filePath(name + QStringLiteral(".gz")), *compressed))
            dir.remove(name);
    }

    // Oldest first: copies taken within one second are told apart only by
    // their order, and the first of them holds the state before the others.
    QList<Entry> all = entries(false);
    std::reverse(all.begin(), all.end());
    QList<Copy> copies;
    qint64 largest = 0;
    for (const Entry &e : all) {
        copies.append({e.taken, e.storedBytes});
        largest = std::max(largest, e.documentBytes);
    }
    for (const qsizetype i : toRemove(copies, now, std::max(budgetFactor * largest, minimumBudget)))
        dir.remove(all[i].name);
}
