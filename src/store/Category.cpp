#include "store/Category.h"

QList<Category> defaultCategories(bool francais)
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
        cats.append({{QStringLiteral("id"), QString::fromUtf8(francais ? r.idFr : r.idEn)},
                     {QStringLiteral("name"), QString::fromUtf8(francais ? r.nameFr : r.nameEn)},
                     {QStringLiteral("color"), QString::fromUtf8(r.color)},
                     {QStringLiteral("type"), QString::fromUtf8(r.type)}});
    }
    return cats;
}
