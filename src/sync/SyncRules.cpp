#include "SyncRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>

namespace SyncRules {

static const QString kUpdatedAt = QStringLiteral("updated_at");
static const QString kContenu = QStringLiteral("contenu");

std::optional<QDateTime> dateDistante(const QString &version)
{
    const QString head = version.left(19);
    // Exactly "yyyy-MM-ddTHH:mm:ss": Qt's parser alone would let one-digit fields through.
    static const QString shape = QStringLiteral("dddd-dd-ddTdd:dd:dd");
    if (head.size() != shape.size())
        return std::nullopt;
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const bool digitWanted = shape[i] == QLatin1Char('d');
        if (digitWanted ? !head[i].isDigit() || head[i].unicode() > '9' : head[i] != shape[i])
            return std::nullopt;
    }
    const QDate date = QDate::fromString(head.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(head.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QByteArray pushBody(const QString &userId, const QJsonObject &contenu, const QDateTime &now)
{
    const QJsonObject body{{QStringLiteral("user_id"), userId},
                           {kContenu, contenu},
                           {kUpdatedAt, now.toUTC().toString(Qt::ISODate)}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The first element of a JSON array answer, when it is an object.
static std::optional<QJsonObject> firstRow(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isObject())
        return std::nullopt;
    return doc.array().first().toObject();
}

std::optional<QString> pushedVersion(const QByteArray &body)
{
    const auto row = firstRow(body);
    if (!row || !row->value(kUpdatedAt).isString())
        return std::nullopt;
    return row->value(kUpdatedAt).toString();
}

std::optional<RemoteRow> pulledRow(const QByteArray &body)
{
    const auto row = firstRow(body);
    if (!row || !row->value(kUpdatedAt).isString() || !row->contains(kContenu))
        return std::nullopt;
    return RemoteRow{row->value(kUpdatedAt).toString(), row->value(kContenu)};
}

std::optional<QJsonObject> mergeSource(const QByteArray &body)
{
    const auto row = firstRow(body);
    if (!row || !row->value(kContenu).isObject())
        return std::nullopt;
    return row->value(kContenu).toObject();
}

PullDecision decide(const std::optional<QString> &derniereVersionVue, const QString &remoteVersion,
                    const QDateTime &localFileModified)
{
    if (derniereVersionVue)
        return *derniereVersionVue == remoteVersion ? PullDecision::Nothing : PullDecision::ReplaceLocal;
    const std::optional<QDateTime> remoteDate = dateDistante(remoteVersion);
    if (remoteDate && *remoteDate <= localFileModified)
        return PullDecision::PushLocal;
    return PullDecision::ReplaceLocal;
}

static QJsonObject mergeDays(const QJsonObject &localDays, const QJsonObject &remoteDays)
{
    // A local date whose value is not a day is kept as it stands unless the
    // remote side has that day: nothing local is dropped for being odd.
    QJsonObject days = localDays;
    for (auto remoteDay = remoteDays.begin(); remoteDay != remoteDays.end(); ++remoteDay) {
        if (!remoteDay->isObject())
            continue;
        QJsonObject day = remoteDay->toObject();
        const QJsonObject localDay = localDays.value(remoteDay.key()).toObject();
        for (auto slot = localDay.begin(); slot != localDay.end(); ++slot)
            day.insert(slot.key(), slot.value());
        days.insert(remoteDay.key(), day);
    }
    return days;
}

static QJsonArray objectsOf(const QJsonValue &list)
{
    QJsonArray objects;
    for (const QJsonValue &element : list.toArray()) {
        if (element.isObject())
            objects.append(element);
    }
    return objects;
}

static QJsonArray mergeCategories(const QJsonValue &localList, const QJsonValue &remoteList)
{
    const QString kId = QStringLiteral("id");
    QJsonArray categories = objectsOf(remoteList);
    QSet<QString> remoteIds;
    for (const QJsonValue &category : categories) {
        if (category[kId].isString())
            remoteIds.insert(category[kId].toString());
    }
    for (const QJsonValue &category : objectsOf(localList)) {
        if (category[kId].isString() && !remoteIds.contains(category[kId].toString()))
            categories.append(category);
    }
    return categories;
}

QJsonObject merge(QJsonObject local, const QJsonObject &remote)
{
    const QString kDays = QStringLiteral("days"), kCategories = QStringLiteral("categories"),
                  kMeta = QStringLiteral("meta"), kPopups = QStringLiteral("popups");

    local.insert(kDays, mergeDays(local.value(kDays).toObject(), remote.value(kDays).toObject()));

    const QJsonArray categories = mergeCategories(local.value(kCategories), remote.value(kCategories));
    if (!categories.isEmpty())
        local.insert(kCategories, categories);

    QJsonObject meta = local.value(kMeta).toObject();
    QJsonObject popups = meta.value(kPopups).toObject();
    const QJsonObject remotePopups = remote.value(kMeta)[kPopups].toObject();
    for (auto day = remotePopups.begin(); day != remotePopups.end(); ++day) {
        if (!popups.contains(day.key()))
            popups.insert(day.key(), day.value());
    }
    meta.insert(kPopups, popups);
    local.insert(kMeta, meta);
    return local;
}

}
