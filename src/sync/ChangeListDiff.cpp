/*
 * Builds the list of change operations that turns one data document into another, and applies
 * received lists to a document. between walks the union of top-level keys. days, categories and
 * meta each have a helper that appends ops, or returns false for a shape no op can express; every
 * other key becomes a setting op. Any false yields no list. A built list is kept only when
 * applying it to `from` through DocumentChanges gives exactly `to`, using the same step as
 * applied.
 */
#include "sync/ChangeListDiff.h"

#include "store/DataFileKeys.h"
#include "store/DocumentChanges.h"

#include <QSet>
#include <QStringList>

namespace ChangeListDiff {

namespace {

const QString kOp = QStringLiteral("op");

// The keys are sorted and deduplicated, so ops come out in key order whichever side holds a key:
// {b,a} and {c,a} give a, b, c.
QStringList unionOfKeys(const QJsonObject &a, const QJsonObject &b)
{
    QStringList keys = a.keys() + b.keys();
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

// A missing member counts as empty, since toObject() on an undefined value gives an empty object.
bool objectOrAbsent(const QJsonValue &v) { return v.isObject() || v.isUndefined(); }

bool days(const QJsonValue &fromDays, const QJsonValue &toDays, QJsonArray &changes)
{
    if (!objectOrAbsent(fromDays) || !objectOrAbsent(toDays))
        return false;
    const QJsonObject from = fromDays.toObject(), to = toDays.toObject();
    for (const QString &date : unionOfKeys(from, to)) {
        const QJsonObject before = from.value(date).toObject(), after = to.value(date).toObject();
        for (const QString &slot : unionOfKeys(before, after)) {
            const QJsonValue entry = after.value(slot);
            // Equal entries give no op, an entry present only before gives clear, and anything
            // else gives set. A date missing from `to` therefore clears each of its slots.
            if (before.value(slot) == entry)
                continue;
            if (entry.isUndefined()) {
                changes.append(QJsonObject{{kOp, QStringLiteral("clear")}, {QStringLiteral("date"), date}, {QStringLiteral("slot"), slot}});
                continue;
            }
            // Only category and, when present, note are carried. Any other field of the entry is
            // dropped, and if that changes the result, the check in between rejects the list.
            QJsonObject set{{kOp, QStringLiteral("set")}, {QStringLiteral("date"), date}, {QStringLiteral("slot"), slot}, {DataFileKeys::entryCategory, entry[DataFileKeys::entryCategory]}};
            if (entry.toObject().contains(DataFileKeys::entryNote))
                set.insert(DataFileKeys::entryNote, entry[DataFileKeys::entryNote]);
            changes.append(set);
        }
    }
    return true;
}

bool categories(const QJsonValue &fromList, const QJsonValue &toList, QJsonArray &changes)
{
    // This also covers both lists being absent. A list present before but absent after has no op
    // and fails next.
    if (fromList == toList)
        return true;
    if (!(fromList.isArray() || fromList.isUndefined()) || !toList.isArray())
        return false;
    auto ids = [](const QJsonArray &list) -> std::optional<QStringList> {
        QStringList found;
        for (const QJsonValue &category : list) {
            const QString id = category[DataFileKeys::id].toString();
            // Each category must be an object with a non-empty id that is unique in its list;
            // otherwise no op could name it.
            if (!category.isObject() || id.isEmpty() || found.contains(id))
                return std::nullopt;
            found.append(id);
        }
        return found;
    };
    const QJsonArray from = fromList.toArray(), to = toList.toArray();
    const std::optional<QStringList> before = ids(from), after = ids(to);
    if (!before || !after)
        return false;
    QStringList current;
    for (qsizetype i = 0; i < before->size(); ++i) {
        const QString &id = before->at(i);
        const qsizetype at = after->indexOf(id);
        if (at < 0) {
            changes.append(QJsonObject{{kOp, QStringLiteral("removeCategory")}, {DataFileKeys::id, id}});
            continue;
        }
        current.append(id);
        const QJsonObject was = from.at(i).toObject(), now = to.at(at).toObject();
        QJsonObject edit{{kOp, QStringLiteral("editCategory")}, {DataFileKeys::id, id}};
        for (const QString &field : unionOfKeys(was, now)) {
            if (!now.contains(field))
                return false; // a field removed: no change says it
            if (was.value(field) != now.value(field))
                edit.insert(field, now.value(field));
        }
        // Two of the members are op and id, so more than two means some field changed.
        if (edit.size() > 2)
            changes.append(edit);
    }
    // Added ids are appended to current, which then holds exactly the ids of after in their old
    // order, so the loop below can index current by after's positions.
    for (qsizetype i = 0; i < after->size(); ++i) {
        if (!before->contains(after->at(i))) {
            changes.append(QJsonObject{{kOp, QStringLiteral("addCategory")}, {QStringLiteral("category"), to.at(i)}});
            current.append(after->at(i));
        }
    }
    // Each position that differs gets one move, applied to current too. Before a,b,c and after
    // c,a,b: position 0 holds a, so c moves to 0, giving c,a,b; positions 1 and 2 then match, for
    // one move.
    for (qsizetype i = 0; i < after->size(); ++i) {
        if (current.at(i) != after->at(i)) {
            changes.append(QJsonObject{{kOp, QStringLiteral("moveCategory")}, {DataFileKeys::id, after->at(i)}, {QStringLiteral("to"), qint64(i)}});
            current.move(current.indexOf(after->at(i)), i);
        }
    }
    return true;
}

bool meta(const QJsonValue &fromMeta, const QJsonValue &toMeta, QJsonArray &changes)
{
    if (!objectOrAbsent(fromMeta) || !objectOrAbsent(toMeta))
        return false;
    const QJsonObject from = fromMeta.toObject(), to = toMeta.toObject();
    for (const QString &key : unionOfKeys(from, to)) {
        // Only popups may differ; a change to any other meta key, or a popups date removed or
        // emptied, has no op.
        if (key != DataFileKeys::popups && from.value(key) != to.value(key))
            return false;
    }
    const QJsonObject before = from.value(DataFileKeys::popups).toObject(), after = to.value(DataFileKeys::popups).toObject();
    for (const QString &date : unionOfKeys(before, after)) {
        if (before.value(date) == after.value(date))
            continue;
        if (!after.value(date).isObject() || after.value(date).toObject().isEmpty())
            return false;
        // The new counters of that date become the op itself, with op and date written over any
        // fields of those names.
        QJsonObject counters = after.value(date).toObject();
        counters.insert(kOp, QStringLiteral("counters"));
        counters.insert(QStringLiteral("date"), date);
        changes.append(counters);
    }
    return true;
}

}

std::optional<QJsonArray> between(const QJsonObject &from, const QJsonObject &to)
{
    QJsonArray changes;
    for (const QString &key : unionOfKeys(from, to)) {
        const QJsonValue before = from.value(key), after = to.value(key);
        bool said = true;
        // Keys other than days, categories and meta become a setting op carrying the new value, or
        // no value when the key was removed.
        if (key == DataFileKeys::days)
            said = days(before, after, changes);
        else if (key == DataFileKeys::categories)
            said = categories(before, after, changes);
        else if (key == DataFileKeys::meta)
            said = meta(before, after, changes);
        else if (before != after)
            changes.append(after.isUndefined() ? QJsonObject{{kOp, QStringLiteral("setting")}, {QStringLiteral("key"), key}}
                                               : QJsonObject{{kOp, QStringLiteral("setting")}, {QStringLiteral("key"), key}, {QStringLiteral("value"), after}});
        if (!said)
            return std::nullopt;
    }
    // What the list does is what the other side will do: anything it would
    // do differently (a trimmed note, an empty day left behind) goes whole.
    const std::optional<QJsonObject> result = applied(from, QJsonArray{changes});
    if (!result || *result != to)
        return std::nullopt;
    return changes;
}

// The document is taken by copy, so the caller's stays untouched. The first list that fails to
// parse (a message comes back instead of changes) or reports an apply error stops the whole run.
std::optional<QJsonObject> applied(QJsonObject document, const QJsonArray &lists)
{
    for (const QJsonValue &list : lists) {
        const auto parsed = DocumentChanges::parse(list);
        if (std::holds_alternative<QString>(parsed))
            return std::nullopt;
        if (!DocumentChanges::apply(document, std::get<QList<DocumentChanges::Change>>(parsed)).error.isEmpty())
            return std::nullopt;
    }
    return document;
}

}
