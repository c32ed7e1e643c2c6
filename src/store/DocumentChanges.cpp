/*
 * Validates the dashboard's JSON change list into Change values and applies them to a data
 * document. parse runs every change through parseOne and refuses the whole list at the first bad
 * one. touchedPaths names the document members the changes reach. apply runs the changes in order
 * on a copy, through helpers that copy each nested object out, change it and write it back from
 * the inside out, because QJsonObject members are values, not references. A category change that
 * fails stops apply and leaves the caller's document as it was; wrong-typed members met on the way
 * are replaced and reported through Applied::discards.
 */
#include "store/DocumentChanges.h"

#include "store/DataDocument.h"
#include "store/DataFileKeys.h"

#include <QDate>
#include <QRegularExpression>

namespace DocumentChanges {

namespace {

// Anchored at the true end ("$" also matches before a final line break), and
// [0-9] rather than \d, which takes any script's digits.
bool isDateKey(const QString &text)
{
    // The pattern only checks the shape; QDate then refuses shapes that are no real day, such as
    // month 13 or a 31st in a 30-day month.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    return shape.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

bool isSlotKey(const QString &text)
{
    // Hours 00 to 23 and minutes 00 or 30 only: "2330" passes, "2400" and "0915" do not.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral("([01][0-9]|2[0-3])(00|30)")));
    return shape.match(text).hasMatch();
}

// An empty string counts as missing, so ids, names and category references can never be blank.
bool isNonEmptyString(const QJsonValue &v) { return v.isString() && !v.toString().isEmpty(); }

// What a category field must hold; empty when it does.
QString fieldProblem(const QString &name, const QJsonValue &v)
{
    // Exactly "#" and six hex digits of either case; shorter forms and colour names are refused.
    static const QRegularExpression color(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9a-fA-F]{6}")));
    if (name == DataFileKeys::name)
        return isNonEmptyString(v) ? QString() : QStringLiteral("\"name\" must be a non-empty text");
    if (name == DataFileKeys::color)
        return v.isString() && color.match(v.toString()).hasMatch() ? QString() : QStringLiteral("\"color\" must be \"#\" and six hexadecimal digits");
    if (name == DataFileKeys::type)
        return v == QJsonValue(QStringLiteral("V")) || v == QJsonValue(QStringLiteral("P")) ? QString() : QStringLiteral("\"type\" must be \"V\" or \"P\"");
    if (name == DataFileKeys::archived || name == DataFileKeys::neutral)
        return v.isBool() ? QString() : QStringLiteral("\"%1\" must be true or false").arg(name);
    // Any other member is refused, id included, so an edit can reach only these five fields.
    return QStringLiteral("\"%1\" is not a category field that can change").arg(name);
}

// One change, or what is wrong with it.
std::variant<Change, QString> parseOne(const QJsonObject &o)
{
    // A missing or non-string "op" reads as empty and lands in the unknown-op branch.
    const QString op = o.value(QStringLiteral("op")).toString();
    // Fields left unset keep their defaults; on any problem the half-filled change is dropped and
    // only the message is returned.
    Change change{};
    // Shared by set and clear; it fills date and slot before checking them and reports the date
    // before the slot.
    const auto dateAndSlot = [&]() -> QString {
        change.date = o.value(QStringLiteral("date")).toString();
        change.slot = o.value(QStringLiteral("slot")).toString();
        if (!isDateKey(change.date))
            return QStringLiteral("\"date\" must be a day as yyyy-MM-dd");
        if (!isSlotKey(change.slot))
            return QStringLiteral("\"slot\" must be a half hour as HHmm, minutes 00 or 30");
        return {};
    };
    // Stores the id only once it passes, leaving category empty otherwise.
    const auto categoryId = [&]() -> QString {
        if (!isNonEmptyString(o.value(DataFileKeys::id)))
            return QStringLiteral("\"id\" must be a non-empty text");
        change.category = o.value(DataFileKeys::id).toString();
        return {};
    };

    QString problem;
    if (op == QLatin1String("set")) {
        change.kind = Change::Kind::Set;
        problem = dateAndSlot();
        const QJsonValue c = o.value(DataFileKeys::entryCategory), d = o.value(DataFileKeys::entryNote);
        // Checks run in order and the first problem wins, so a bad date hides a bad category or
        // note.
        if (problem.isEmpty() && !isNonEmptyString(c))
            problem = QStringLiteral("\"c\" must be a category id");
        else if (problem.isEmpty() && !d.isUndefined() && !d.isString())
            problem = QStringLiteral("\"d\" must be a text");
        change.category = c.toString();
        // An absent "d" leaves note unset; a present one, even empty, is kept for setEntry to
        // clean.
        if (d.isString())
            change.note = d.toString();
    } else if (op == QLatin1String("clear")) {
        change.kind = Change::Kind::Clear;
        problem = dateAndSlot();
    } else if (op == QLatin1String("addCategory")) {
        change.kind = Change::Kind::AddCategory;
        // The whole object becomes the stored record, including any members beyond the four
        // checked here.
        change.fields = o.value(QStringLiteral("category")).toObject();
        if (!isNonEmptyString(change.fields.value(DataFileKeys::id)))
            problem = QStringLiteral("\"category\" must be an object with a non-empty text \"id\"");
        // Checked in this order after the id, so only the first missing or malformed field is
        // reported.
        for (QLatin1StringView field : {DataFileKeys::name, DataFileKeys::color, DataFileKeys::type}) {
            if (problem.isEmpty())
                problem = fieldProblem(field, change.fields.value(field));
        }
        change.category = change.fields.value(DataFileKeys::id).toString();
    } else if (op == QLatin1String("editCategory")) {
        change.kind = Change::Kind::EditCategory;
        problem = categoryId();
        // Every member besides op and id must be an editable field; the loop stops at the first
        // problem.
        for (auto it = o.begin(); it != o.end() && problem.isEmpty(); ++it) {
            if (it.key() != QLatin1String("op") && it.key() != DataFileKeys::id) {
                problem = fieldProblem(it.key(), it.value());
                change.fields.insert(it.key(), it.value());
            }
        }
        if (problem.isEmpty() && change.fields.isEmpty())
            problem = QStringLiteral("nothing to change");
    } else if (op == QLatin1String("moveCategory")) {
        change.kind = Change::Kind::MoveCategory;
        problem = categoryId();
        const QJsonValue to = o.value(QStringLiteral("to"));
        // toInteger gives -1 for absent, non-numeric or fractional values, so those fail along
        // with negative positions.
        if (problem.isEmpty() && to.toInteger(-1) < 0)
            problem = QStringLiteral("\"to\" must be a position from 0");
        change.to = to.toInteger();
    } else if (op == QLatin1String("removeCategory")) {
        change.kind = Change::Kind::RemoveCategory;
        problem = categoryId();
    } else if (op == QLatin1String("counters")) {
        change.kind = Change::Kind::Counters;
        change.date = o.value(QStringLiteral("date")).toString();
        if (!isDateKey(change.date))
            problem = QStringLiteral("\"date\" must be a day as yyyy-MM-dd");
        // Every member but op and date must name one of the three counters and hold a whole count
        // from 0.
        for (auto it = o.begin(); it != o.end() && problem.isEmpty(); ++it) {
            if (it.key() == QLatin1String("op") || it.key() == QLatin1String("date"))
                continue;
            if (it.key() != DataFileKeys::shown && it.key() != DataFileKeys::ignored && it.key() != DataFileKeys::scored)
                problem = QStringLiteral("\"%1\" is not a counter").arg(it.key());
            else if (it.value().toInteger(-1) < 0)
                problem = QStringLiteral("\"%1\" must be a count from 0").arg(it.key());
            change.fields.insert(it.key(), it.value());
        }
        if (problem.isEmpty() && change.fields.isEmpty())
            problem = QStringLiteral("nothing to change");
    } else if (op == QLatin1String("setting")) {
        change.kind = Change::Kind::Setting;
        change.key = o.value(QStringLiteral("key")).toString();
        // A missing key reads as empty and gets the same refusal; the three named members are
        // changed only through their own kinds.
        if (change.key.isEmpty() || change.key == DataFileKeys::categories || change.key == DataFileKeys::days || change.key == DataFileKeys::meta)
            problem = QStringLiteral("\"key\" must name a member other than \"categories\", \"days\" and \"meta\"");
        // An absent value leaves the optional empty, which apply turns into removing the key; an
        // explicit null is kept as a value.
        if (o.contains(QStringLiteral("value")))
            change.value = o.value(QStringLiteral("value"));
    } else {
        problem = QStringLiteral("unknown \"op\"");
    }
    if (!problem.isEmpty())
        return problem;
    return change;
}

// The object under `key`, or an empty one; `discards` is set when a value of
// another type would be replaced.
QJsonObject objectAt(const QJsonObject &parent, const QString &key, bool &discards)
{
    // An absent member gives an empty object silently; any other non-object, null included, is
    // replaced and sets discards, which is only ever set, never cleared, so it accumulates over a
    // whole apply.
    const QJsonValue value = parent.value(key);
    if (!value.isUndefined() && !value.isObject())
        discards = true;
    return value.toObject();
}

qsizetype indexOfCategory(const QJsonArray &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Entries that are not objects read as empty and never match; if ids repeat, the first one
        // wins.
        if (list.at(i).toObject().value(DataFileKeys::id) == QJsonValue(id))
            return i;
    }
    return -1;
}

void setEntry(QJsonObject &document, const Change &c, bool &discards)
{
    // Each level is copied out, changed and written back, outermost last, so that the new entry
    // reaches the document.
    QJsonObject days = objectAt(document, DataFileKeys::days, discards);
    QJsonObject day = objectAt(days, c.date, discards);
    // An existing entry keeps its other members; a slot holding a non-object starts empty without
    // flagging discards.
    QJsonObject entry = day.value(c.slot).toObject();
    entry.insert(DataFileKeys::entryCategory, c.category);
    // The note goes through DataDocument::cleanNote; when that leaves nothing, any earlier note is
    // removed rather than kept.
    const QString note = c.note ? DataDocument::cleanNote(*c.note) : QString();
    if (note.isEmpty())
        entry.remove(DataFileKeys::entryNote);
    else
        entry.insert(DataFileKeys::entryNote, note);
    day.insert(c.slot, entry);
    days.insert(c.date, day);
    document.insert(DataFileKeys::days, days);
}

void setCounters(QJsonObject &document, const Change &c, bool &discards)
{
    QJsonObject meta = objectAt(document, DataFileKeys::meta, discards);
    QJsonObject popups = objectAt(meta, DataFileKeys::popups, discards);
    QJsonObject day = objectAt(popups, c.date, discards);
    // Only the named counters are overwritten; counters already stored for that day that the
    // change leaves out stay as they are.
    for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
        day.insert(it.key(), it.value());
    popups.insert(c.date, day);
    meta.insert(DataFileKeys::popups, popups);
    document.insert(DataFileKeys::meta, meta);
}

void clearEntry(QJsonObject &document, const Change &c)
{
    // Reads without objectAt: a wrong-typed days or day member leaves the slot unfound, and the
    // early return writes nothing.
    QJsonObject days = document.value(DataFileKeys::days).toObject();
    QJsonObject day = days.value(c.date).toObject();
    if (!day.contains(c.slot))
        return;
    day.remove(c.slot);
    // A day whose last slot goes is removed too, so no empty day objects remain.
    if (day.isEmpty())
        days.remove(c.date);
    else
        days.insert(c.date, day);
    document.insert(DataFileKeys::days, days);
}

// The category changes; an error when the list cannot take the change.
QString changeCategories(QJsonObject &document, const Change &c, bool &discards)
{
    // A non-array value is replaced by an empty list and flagged.
    const QJsonValue stored = document.value(DataFileKeys::categories);
    if (!stored.isUndefined() && !stored.isArray())
        discards = true;
    QJsonArray list = stored.toArray();
    const qsizetype at = indexOfCategory(list, c.category);
    switch (c.kind) {
    case Change::Kind::AddCategory:
        // Adding an id already present is the only case that returns an error, which aborts apply.
        if (at >= 0)
            return QStringLiteral("a category \"%1\" exists already").arg(c.category);
        list.append(c.fields);
        break;
    case Change::Kind::EditCategory: {
        // Editing, moving or removing an absent id returns before writing, so the document is left
        // as it is.
        if (at < 0)
            return {};
        QJsonObject record = list.at(at).toObject();
        // Fields overwrite members one by one, so members the edit leaves out keep their values.
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
            record.insert(it.key(), it.value());
        list.replace(at, record);
        break;
    }
    case Change::Kind::MoveCategory:
        if (at < 0)
            return {};
    {
        const QJsonValue moved = list.takeAt(at);
        // The target is clamped to the shortened list: moving index 0 of three entries to 10
        // removes it, leaving two, then inserts it at 2, the end.
        list.insert(std::min<qint64>(c.to, list.size()), moved);
        break;
    }
    case Change::Kind::RemoveCategory:
        if (at < 0)
            return {};
        list.removeAt(at);
        break;
    default:
        break;
    }
    document.insert(DataFileKeys::categories, list);
    return {};
}

}

std::variant<QList<Change>, QString> parse(const QJsonValue &list)
{
    if (!list.isArray())
        return QStringLiteral("\"changes\" must be a list");
    const QJsonArray array = list.toArray();
    // A longer list than maxChanges is refused before any change is parsed.
    if (array.size() > maxChanges)
        return QStringLiteral("too many changes at once (at most %1)").arg(maxChanges);
    QList<Change> changes;
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Messages number changes from 1, as in "change 3: …".
        if (!array.at(i).isObject())
            return QStringLiteral("change %1: not an object").arg(i + 1);
        auto one = parseOne(array.at(i).toObject());
        if (auto *problem = std::get_if<QString>(&one))
            return QStringLiteral("change %1: %2").arg(i + 1).arg(*problem);
        changes.append(std::get<Change>(one));
    }
    return changes;
}

QList<QStringList> touchedPaths(const QList<Change> &changes)
{
    QList<QStringList> paths;
    for (const Change &c : changes) {
        QStringList path;
        switch (c.kind) {
        case Change::Kind::Set:
        case Change::Kind::Clear:
            // Set and clear both reach the one day object; every category kind shares the whole
            // list.
            path = {DataFileKeys::days, c.date};
            break;
        case Change::Kind::Setting:
            path = {c.key};
            break;
        case Change::Kind::Counters:
            path = {DataFileKeys::meta, DataFileKeys::popups, c.date};
            break;
        default:
            path = {DataFileKeys::categories};
        }
        // Each path is kept once, in order of first use.
        if (!paths.contains(path))
            paths.append(path);
    }
    return paths;
}

Applied apply(QJsonObject &document, const QList<Change> &changes)
{
    // Changes run on a copy, so a category error midway leaves the caller's document untouched,
    // earlier changes in the list included.
    QJsonObject changed = document;
    Applied applied;
    for (const Change &c : changes) {
        switch (c.kind) {
        case Change::Kind::Set:
            setEntry(changed, c, applied.discards);
            break;
        case Change::Kind::Clear:
            clearEntry(changed, c);
            break;
        case Change::Kind::Counters:
            setCounters(changed, c, applied.discards);
            break;
        case Change::Kind::Setting:
            // An absent value removes the member; a present one, even null, replaces it.
            if (c.value)
                changed.insert(c.key, *c.value);
            else
                changed.remove(c.key);
            break;
        default:
            // Only category changes can fail; the first error returns at once, before the copy is
            // written back.
            applied.error = changeCategories(changed, c, applied.discards);
            if (!applied.error.isEmpty())
                return applied;
        }
    }
    // Reached only when every change has applied.
    document = changed;
    return applied;
}

}
