#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The dashboard's edits, as a list of small changes rather than a whole new
// document. Each change, as JSON:
//
//   {"op": "set", "date": "2026-12-01", "slot": "0900", "c": "sport", "d": "note"}
//       answers a half hour; without "d", or with a blank one, it has no note.
//       Other members of the entry already there are kept.
//   {"op": "clear", "date": …, "slot": …}      a day left empty goes too
//   {"op": "addCategory", "category": {"id", "name", "color", "type"}}
//   {"op": "editCategory", "id": …, "name"?, "color"?, "type"?, "archived"?, "neutral"?}
//       an archived category stays in the list for the answers that use it,
//       but the panel no longer offers it
//   {"op": "moveCategory", "id": …, "to": index}
//   {"op": "removeCategory", "id": …}           the answers that use it stay
//   {"op": "setting", "key": …, "value"?}       any other top-level member
//                                                of the page; no value removes it
//   {"op": "counters", "date": …, "shown"?, "ignored"?, "scored"?}
//       sets the day's panel counters that it names (the sync sends them)
//
// A change that names a category that is not there changes nothing: another
// window may have removed it meanwhile.
namespace DocumentChanges {

inline constexpr int maxChanges = 2000;

struct Change {
    enum class Kind { Set, Clear, AddCategory, EditCategory, MoveCategory, RemoveCategory, Setting, Counters };
    Kind kind;
    QString date, slot;          // Set, Clear; Counters: the date
    QString category;            // Set: the category id; the *Category kinds: the id
    std::optional<QString> note; // Set
    QJsonObject fields;          // AddCategory: the record; EditCategory, Counters: what changes
    qint64 to = 0;               // MoveCategory
    QString key;                 // Setting
    std::optional<QJsonValue> value;
};

// The list as the dashboard sends it, checked whole: any bad change refuses
// the whole list, with a message that names it.
std::variant<QList<Change>, QString> parse(const QJsonValue &list);

// The members of the document that the changes read and write, each as a
// path of keys from the top: a change sees and alters nothing else.
QList<QStringList> touchedPaths(const QList<Change> &changes);

struct Applied {
    QString error;          // not empty: the changes cannot apply, the document is as it was
    bool discards = false;  // a member of the wrong type had to be replaced
};
Applied apply(QJsonObject &document, const QList<Change> &changes);

}
