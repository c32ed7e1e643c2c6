#include "sync/SyncRules.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>

namespace SyncRules {

static const QString kUpdatedAt = QStringLiteral("updated_at");
static const QString kContent = QStringLiteral("contenu");

std::optional<qint64> instant(const QString &version)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,6}))?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?")));
    const QRegularExpressionMatch m = shape.match(version);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 seconds = date.startOfDay(Qt::UTC).toSecsSinceEpoch() + time.msecsSinceStartOfDay() / 1000;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        seconds -= zone.startsWith(QLatin1Char('+')) ? offset : -offset;
    }
    const qint64 micros = m.captured(7).leftJustified(6, QLatin1Char('0')).toLongLong();
    return seconds * 1000000 + micros;
}

bool sameVersion(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const std::optional<qint64> x = instant(a), y = instant(b);
    return x && y && *x == *y;
}

QString versionText(qint64 microsSinceEpoch)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(microsSinceEpoch / 1000000, Qt::UTC);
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
    return QStringLiteral("user_id=eq.%1&updated_at=eq.%2").arg(encoded(userId), encoded(version));
}

std::optional<Rows> rows(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    if (array.isEmpty())
        return Rows{};
    const QJsonObject row = array.first().toObject();
    if (!row.value(kUpdatedAt).isString())
        return std::nullopt;
    return Rows{RemoteRow{row.value(kUpdatedAt).toString(), row.value(kContent)}};
}

}
