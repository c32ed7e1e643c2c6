#include "store/Category.h"

#include "store/DataFileKeys.h"

QJsonObject Category::toJson() const
{
    return {{DataFileKeys::id, id}, {DataFileKeys::name, name}, {DataFileKeys::color, color}, {DataFileKeys::type, type}};
}

Category Category::fromJson(const QJsonObject &record)
{
    const auto text = [&](QLatin1StringView key, const QString &fallback) {
        const QJsonValue v = record.value(key);
        return v.isString() ? v.toString() : fallback;
    };
    return {text(DataFileKeys::id, QStringLiteral("?")), text(DataFileKeys::name, QStringLiteral("?")),
            text(DataFileKeys::color, QStringLiteral("#888888")), text(DataFileKeys::type, QStringLiteral("V"))};
}

QList<Category> defaultCategories(bool french)
{
    struct Row {
        const char *idEn, *nameEn, *idFr, *nameFr, *color, *type;
    };
    static const Row rows[] = {
        {"deep-work", "Deep work", "trav-deliv", "Travail (Délivrabilité)", "#2a78d6", "V"},
        {"meeting", "Meeting", "trav-reun", "Travail (réunion)", "#1baf7a", "V"},
        {"sleep", "Sleep", "sommeil", "Sommeil", "#4a3aa7", "V"},
        {"youtube", "Aimless YouTube", "youtube", "Sans but YouTube", "#e34948", "P"},
        {"doom", "Doomscrolling", "doom", "Doomscrolling", "#eb6834", "P"},
        {"driving", "Driving", "conduire", "Conduire", "#eda100", "P"},
        {"meals", "Meals", "manger", "Manger", "#008300", "V"},
        {"workout", "Workout", "sport", "Sport", "#e87ba4", "V"},
        {"movies", "Movies / entertainment", "film", "Film / divertissement", "#86b6ef", "P"},
        {"reading", "Reading", "lecture", "Lecture", "#104281", "V"},
        {"bio", "Biological needs", "bio", "Impératif biologique", "#898781", "V"},
    };
    QList<Category> cats;
    for (const Row &r : rows) {
        cats.append({QString::fromUtf8(french ? r.idFr : r.idEn), QString::fromUtf8(french ? r.nameFr : r.nameEn),
                     QString::fromUtf8(r.color), QString::fromUtf8(r.type)});
    }
    return cats;
}
