/*
 * Converts categories to and from the data file's records and builds the starting list from the
 * built-in table. Each "defaults" row of that table holds one object per language for the id and
 * name, beside a colour and type that both languages share.
 */
#include "store/Category.h"

#include "builtin/BuiltInCategories.h"
#include "store/DataFileKeys.h"

#include <QJsonArray>

QJsonObject Category::toJson() const
{
    return {{DataFileKeys::id, id}, {DataFileKeys::name, name}, {DataFileKeys::color, color}, {DataFileKeys::type, type}};
}

Category Category::fromJson(const QJsonObject &record)
{
    // A member that is absent or not a string takes the fallback; for example, a numeric "color"
    // gives "#888888".
    const auto text = [&](QLatin1StringView key, const QString &fallback) {
        const QJsonValue v = record.value(key);
        return v.isString() ? v.toString() : fallback;
    };
    return {text(DataFileKeys::id, QStringLiteral("?")), text(DataFileKeys::name, QStringLiteral("?")),
            text(DataFileKeys::color, QStringLiteral("#888888")), text(DataFileKeys::type, QStringLiteral("V"))};
}

QList<Category> defaultCategories(bool french)
{
    const QString language = french ? QStringLiteral("fr") : QStringLiteral("en");
    QList<Category> cats;
    for (const QJsonValue &row : builtInCategories().value(QStringLiteral("defaults")).toArray()) {
        // row[language] picks the "fr" or "en" object for the id and name, while colour and type
        // come from the row itself.
        const QJsonObject named = row[language].toObject();
        cats.append({named.value(DataFileKeys::id).toString(), named.value(DataFileKeys::name).toString(),
                     row[DataFileKeys::color].toString(), row[DataFileKeys::type].toString()});
    }
    return cats;
}
