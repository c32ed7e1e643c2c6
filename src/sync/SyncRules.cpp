/*
 * Pure helpers for the account sync: version strings parsed to microseconds and compared, written
 * back in one fixed form, request bodies and filter queries built, and the backend's answers
 * parsed. Write marks live under meta/writes keyed by a hash of the machine and data file;
 * marked() adds one from the copy read, and withoutWriteMarks() removes them all.
 */
#include "sync/SyncRules.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>

namespace SyncRules {

static const QString kUpdatedAt = QStringLiteral("updated_at");
static const QString kContent = QStringLiteral("contenu");
static const QString kMeta = QStringLiteral("meta");
static const QString kWrites = QStringLiteral("writes");

std::optional<qint64> instant(const QString &version)
{
    // Captures 1 to 6 are the date and time fields, 7 the fraction, 8 the zone: "Z", "+HH",
    // "+HHMM" or "+HH:MM".
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,6}))?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?")));
    const QRegularExpressionMatch m = shape.match(version);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Well-shaped but impossible values, such as month 13 or hour 24, give nothing.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 seconds = date.startOfDay(Qt::UTC).toSecsSinceEpoch() + time.msecsSinceStartOfDay() / 1000;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        // The offset is subtracted: 12:00:00+02:00 is 10:00:00 UTC (7200 s less); "-05" adds 18000
        // s.
        seconds -= zone.startsWith(QLatin1Char('+')) ? offset : -offset;
    }
    // ".5" pads to "500000" (500000 µs); no fraction pads an empty string to "000000", i.e. 0.
    const qint64 micros = m.captured(7).leftJustified(6, QLatin1Char('0')).toLongLong();
    return seconds * 1000000 + micros;
}

bool sameVersion(const QString &a, const QString &b)
{
    // Identical text is the same version even if it does not parse; two different unparseable
    // strings never are.
    if (a == b)
        return true;
    const std::optional<qint64> x = instant(a), y = instant(b);
    return x && y && *x == *y;
}

QString versionText(qint64 microsSinceEpoch)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(microsSinceEpoch / 1000000, Qt::UTC);
    // 1500000 µs splits into 1 whole second and ".500000Z"; the fraction is always six digits.
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) + QStringLiteral("%1Z").arg(microsSinceEpoch % 1000000, 6, 10, QLatin1Char('0'));
}

QByteArray insertBody(const QString &userId, const QJsonObject &content, const QString &version)
{
    const QJsonObject body{{QStringLiteral("user_id"), userId}, {kContent, content}, {kUpdatedAt, version}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray updateBody(const QJsonObject &content, const QString &version)
{
    return QJsonDocument(QJsonObject{{kContent, content}, {kUpdatedAt, version}}).toJson(QJsonDocument::Compact);
}

QString conditionalWriteQuery(const QString &userId, const QString &version)
{
    // "+" in an offset would read as a space: every value is percent-encoded.
    auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The filter matches only when the row's version still equals the one read, so a write after
    // someone else's matches no row.
    return QStringLiteral("user_id=eq.%1&updated_at=eq.%2").arg(encoded(userId), encoded(version));
}

QString machineKey(const QByteArray &machineId, const QString &dataFilePath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(machineId);
    hash.addData(dataFilePath.toUtf8());
    // SHA-256 of the machine id bytes followed directly by the UTF-8 path, cut to its first 16 hex
    // digits (64 bits).
    return QString::fromLatin1(hash.result().toHex().left(16));
}

QString writeMark(const QJsonObject &content, const QString &machine)
{
    // A missing meta, writes or key reads as undefined, so the result is empty.
    return content.value(kMeta)[kWrites][machine].toString();
}

QJsonObject withoutWriteMarks(QJsonObject content)
{
    const QJsonValue meta = content.value(kMeta);
    if (!meta.isObject() || !meta.toObject().contains(kWrites))
        return content;
    QJsonObject rest = meta.toObject();
    rest.remove(kWrites);
    // If writes was meta's only member, meta goes too.
    if (rest.isEmpty())
        content.remove(kMeta);
    else
        content.insert(kMeta, rest);
    return content;
}

QJsonObject marked(QJsonObject document, const QJsonObject &copyRead, const QString &machine, const QString &id)
{
    // Marks come from the copy read, not from document, so other machines' marks carry over and
    // this machine's is replaced by id.
    QJsonObject marks = copyRead.value(kMeta)[kWrites].toObject();
    marks.insert(machine, id);
    QJsonObject meta = document.value(kMeta).toObject();
    meta.insert(kWrites, marks);
    document.insert(kMeta, meta);
    return document;
}

bool missingFunction(std::optional<int> status, const QByteArray &body)
{
    // A missing status never equals 404.
    return status == 404 && QJsonDocument::fromJson(body).object().value(QStringLiteral("code")) == QLatin1String("PGRST202");
}

std::optional<ChangeListAnswer> changeListAnswer(const QByteArray &body)
{
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue version = answer.value(kUpdatedAt), applied = answer.value(QStringLiteral("applied"));
    // updated_at must be a string or null and applied a bool; anything else, including a body that
    // is not an object, gives nothing.
    if (!applied.isBool() || !(version.isString() || version.isNull()))
        return std::nullopt;
    return ChangeListAnswer{version.isString() ? std::optional(version.toString()) : std::nullopt, applied.toBool()};
}

std::optional<Rows> rows(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    // An empty array is a valid answer with no row.
    if (array.isEmpty())
        return Rows{};
    // Only the first element is read; a first element that is not an object reads as empty and
    // fails the updated_at check.
    const QJsonObject row = array.first().toObject();
    if (!row.value(kUpdatedAt).isString())
        return std::nullopt;
    // content is undefined when the row carries no contenu.
    return Rows{RemoteRow{row.value(kUpdatedAt).toString(), row.value(kContent)}};
}

}
