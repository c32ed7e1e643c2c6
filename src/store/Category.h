#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// A category of the panel's buttons: a record of the data file's
// "categories" list.
struct Category {
    QString id;
    QString name;
    QString color; // "#rrggbb"
    QString type;  // "V" for time that counts, "P" for time lost

    // The record with exactly these four members.
    QJsonObject toJson() const;

    // A record of the file: a member that is missing or not a text takes
    // "?", "?", "#888888" or "V"; the record's other members are not read.
    static Category fromJson(const QJsonObject &record);

    friend bool operator==(const Category &, const Category &) = default;
};

// The eleven categories a new data file starts with, in the order of the
// panel's buttons; the two languages share colours and types position by
// position.
QList<Category> defaultCategories(bool french);
