#pragma once

#include "store/Category.h"
#include "store/PanelEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>

// The rules of the data document (its shape: DataFileKeys.h), as pure
// functions over its JSON. Members these functions do not know are carried
// through untouched.
namespace DataDocument {

inline constexpr int noteMaxCharacters = 120;

// The largest document read whole from a file that is not the data file
// itself (a copy to restore): decades of answers fit many times over.
inline constexpr qint64 maxBytes = 64 * 1024 * 1024;

// Why `document` is not a data file (it needs a "categories" list and a
// "days" object), or nothing.
std::optional<QString> formProblem(const QJsonObject &document);

// Pretty-printed with the keys of every object in ascending order of their
// UTF-16 code units (the order the in-place writer reads), so day keys come
// in calendar order and slot keys in clock order. Never a key twice.
QByteArray serialize(const QJsonObject &document);

// Qt 6.4's parser places an object's keys in code point order, while
// QJsonObject::insert places a key by comparing UTF-16 code units with the
// keys it inserted and code points with those the parser placed. The orders
// differ for keys outside the Basic Multilingual Plane (their surrogates sort
// before U+E000…U+FFFF): an object that holds such keys placed both ways
// misses one on lookup, and an insert adds it a second time.
//
// So every document or value the store edits is read through parse(), and
// what it writes goes through rebuilt(): objects that may hold such a key are
// rebuilt by inserts alone, which places all their keys one way.
QJsonDocument parse(QByteArrayView text);
QJsonValue rebuilt(const QJsonValue &value);

// Tells two states of the file apart: its length and a checksum of its bytes.
QString version(const QByteArray &bytes);

QJsonObject defaultDocument(const QList<Category> &categories);

// The categories for the panel, each read by Category::fromJson. Nothing
// when the document has no usable category list (not JSON, not an object,
// no "categories", not an array of objects, or empty). Archived ones
// ("archived": true) are left out, unless every one is archived: then the
// whole list, archived ones included.
std::optional<QList<Category>> categoriesOf(const QByteArray &documentBytes);

// Trimmed of white space and line breaks at both ends and cut to its first
// 120 user-perceived characters; empty when nothing is left.
QString cleanNote(const QString &note);

// Stores {"c": categoryId, "d": note} under day `date`, slot `slot`, replacing
// what was there. A missing or blank note keeps the note stored earlier for
// that slot. A document without "categories" gets `defaultCats`.
// True when a "days" or day member that was not an object had to be replaced.
bool putEntry(QJsonObject &document, const QString &date, const QString &slot, const QString &categoryId,
              const std::optional<QString> &note, const QList<Category> &defaultCats);

// An answer stored for a half hour.
struct Entry {
    QString category;   // "c"
    QString note;       // "d", empty when none
};

// The answer stored under day `date`, slot `slot`, when there is one that
// names a category.
std::optional<Entry> entryOf(const QJsonObject &document, const QString &date, const QString &slot);

// How many half hours of day `date` went to a category that counts: one of
// the document's categories whose "type" is not "P" (the dashboard's rule).
int halfHoursThatCount(const QJsonObject &document, const QString &date);

// Adds one to the event's counter in meta.popups[date]; a counter that is
// absent or not an integer counts as 0. True when a "meta", "popups" or counters member that
// was not an object had to be replaced.
bool bumpCounter(QJsonObject &document, const QString &date, PanelEvent event);

}
