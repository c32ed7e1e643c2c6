#pragma once

#include "store/Category.h"
#include "store/DataDocument.h"
#include "store/DataFileKeys.h"

#include <QByteArray>
#include <QDate>
#include <QJsonObject>

// The data file of a user who answered for `days` days, for the benchmarks.
// A realistic document: every slot answered, one in eight with a note, the
// panel counters of every day.
inline QByteArray generatedDocument(int days)
{
    const QList<Category> cats = defaultCategories(true);
    QJsonObject document = DataDocument::defaultDocument(cats);
    QJsonObject allDays, popups;
    const QDate first(2021, 1, 1);
    for (int d = 0; d < days; ++d) {
        QJsonObject day;
        for (int s = 0; s < 48; ++s) {
            const int minutes = (7 * 60 + s * 30) % (24 * 60);
            QJsonObject entry{{DataFileKeys::entryCategory, cats[(d + s) % cats.size()].id}};
            if (s % 8 == 0)
                entry.insert(DataFileKeys::entryNote, QStringLiteral("revue de code, puis café avec l’équipe"));
            day.insert(QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0')), entry);
        }
        const QString key = first.addDays(d).toString(Qt::ISODate);
        allDays.insert(key, day);
        popups.insert(key, QJsonObject{{DataFileKeys::shown, 40}, {DataFileKeys::ignored, 3}, {DataFileKeys::scored, 37}});
    }
    document.insert(DataFileKeys::days, allDays);
    document.insert(DataFileKeys::meta, QJsonObject{{DataFileKeys::popups, popups}});
    return DataDocument::serialize(document);
}

