#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The data file as the store writes it (DataDocument::serialize: indented by
// four spaces, one member per line, keys sorted) can be changed in place: a
// member found by its key is replaced, added or removed in the text, and the
// result is byte for byte what serialising the changed document would give.
// This spares a write from parsing and printing the whole file.
namespace CanonicalText {

// What isCanonical() finds on its way: where the top-level members' lines
// start (the top level holds the largest members, which a search through the
// text would have to cross), and what "days" holds, for the backups' list.
struct Index {
    QList<qsizetype> lines;
    int days = 0;      // days with at least one answer
    int answers = 0;
};

// True when `text` is exactly what serialize() writes for the object it
// holds. Strict: anything unusual (a number with a fraction, an escaped
// character outside the control range, deep nesting) answers false, and the
// caller takes the slow path.
bool isCanonical(QByteArrayView text, Index *topLevel = nullptr);

// Follows `path` (object keys from the top) in canonical text: `entered`
// keys lead to objects that are there; the member under the next key, when
// there is one, is `value` (the path's end, or a value that is not an object).
struct Walk {
    int entered = 0;
    std::optional<QJsonValue> value;
};
Walk walk(QByteArrayView text, const Index &topLevel, const QStringList &path);

// Puts `value` at `path`, or removes the member when `value` is empty, and
// keeps `topLevel` up to date. Every key but the last must lead to an object
// that is there.
void put(QByteArray &text, Index &topLevel, const QStringList &path, const std::optional<QJsonValue> &value);

}
