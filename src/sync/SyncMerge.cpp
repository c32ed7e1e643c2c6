/*
 * Merges three JSON documents (the agreed copy, this machine's and the account's) into one, and
 * collects every member both sides changed differently. Merger::object walks the sorted union of
 * the three sides' keys and hands each member to a Child callback, which either descends again or
 * resolves the value as a leaf. document() picks the callback per top-level key: days go two
 * object levels deep, categories are matched by id, meta has its popups counters summed, and the
 * rest is merged whole. Each Merger collects conflicts for one merge() call. mergeBack runs a
 * merge with no agreed copy and then restores the data file's meta.
 */
#include "sync/SyncMerge.h"

#include "store/DataFileKeys.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>
#include <functional>

namespace SyncMerge {

namespace {

const QString kDays = DataFileKeys::days;
const QString kCategories = DataFileKeys::categories;
const QString kMeta = DataFileKeys::meta;
const QString kPopups = DataFileKeys::popups;
const QString kId = DataFileKeys::id;

// An absent member is an undefined value throughout: absent on one side and
// present on the other is a removal or an addition like any other change.
class Merger
{
public:
    // hasAgreed false switches two rules: counters take the larger side, and categories follow the
    // account's list.
    Merger(bool hasAgreed, Winner bothChanged) : m_hasAgreed(hasAgreed), m_bothChanged(bothChanged) {}

    // Without an agreed copy b is empty, so a member held by only one side is kept as an addition,
    // and two differing values are a conflict.
    QJsonObject document(const QJsonObject &b, const QJsonObject &l, const QJsonObject &r)
    {
        return object(QString(), b, l, r, [this](const QString &where, const QString &key, const QJsonValue &bv,
                                                 const QJsonValue &lv, const QJsonValue &rv) {
            // days/<day>/<member>: each member of a day is merged whole, so two different edits of
            // the same member are one conflict.
            if (key == kDays)
                return nested(where, bv, lv, rv, [this](const QString &w, const QString &, const QJsonValue &db,
                                                         const QJsonValue &dl, const QJsonValue &dr) {
                    return nested(w, db, dl, dr, leafOf());
                });
            if (key == kCategories)
                return categories(where, bv, lv, rv);
            if (key == kMeta)
                return nested(where, bv, lv, rv, [this](const QString &w, const QString &k, const QJsonValue &mb,
                                                         const QJsonValue &ml, const QJsonValue &mr) {
                    // Under meta only popups is descended into; every other meta member is merged
                    // whole.
                    return k == kPopups ? popups(w, mb, ml, mr) : leaf(w, mb, ml, mr);
                });
            return leaf(where, bv, lv, rv);
        });
    }

    // Appended in visiting order: sorted keys at each level, and placement order inside
    // categories.
    QList<Conflict> conflicts;

private:
    using Child = std::function<QJsonValue(const QString &where, const QString &key, const QJsonValue &, const QJsonValue &,
                                           const QJsonValue &)>;

    Child leafOf()
    {
        return [this](const QString &where, const QString &, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r) {
            return leaf(where, b, l, r);
        };
    }

    // A side that did not change takes the other side's value; two different
    // changes are a conflict, which the winning side's value wins.
    QJsonValue leaf(const QString &where, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r)
    {
        // Equal sides, or an unchanged account, give l. With b=1: l=2, r=1 gives 2; l=1, r=3 gives
        // 3; l=2, r=3 is a conflict. Undefined compares equal to undefined, so a removal counts
        // like any other value.
        if (l == r || r == b)
            return l;
        if (l == b)
            return r;
        const bool accountWins = m_bothChanged == Winner::Account;
        conflicts.append({where, l, r, accountWins});
        return accountWins ? r : l;
    }

    static bool objectOrAbsent(const QJsonValue &v) { return v.isObject() || v.isUndefined(); }

    // Descends into an object member by member; a member that is not an
    // object on some side is merged whole instead.
    QJsonValue nested(const QString &where, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r, const Child &child)
    {
        // A side that is, say, a string where another is an object makes the whole member one
        // leaf.
        if (!objectOrAbsent(b) || !objectOrAbsent(l) || !objectOrAbsent(r))
            return leaf(where, b, l, r);
        if (l.isUndefined() && r.isUndefined())
            return QJsonValue::Undefined;
        // If the object merges to nothing while one side lacks it entirely (say, removed here and
        // untouched there), the member is dropped rather than kept as {}. An empty result with
        // both sides present stays {}.
        const QJsonObject merged = object(where, b.toObject(), l.toObject(), r.toObject(), child);
        // Emptied by a removal of the whole member on one side: removed.
        if (merged.isEmpty() && (l.isUndefined() || r.isUndefined()))
            return QJsonValue::Undefined;
        return merged;
    }

    QJsonObject object(const QString &where, const QJsonObject &b, const QJsonObject &l, const QJsonObject &r, const Child &child)
    {
        // Sorting before removeDuplicates makes the key order, and so the conflict order,
        // independent of which side held a key.
        QStringList keys = b.keys() + l.keys() + r.keys();
        keys.sort();
        keys.removeDuplicates();
        QJsonObject merged;
        for (const QString &key : std::as_const(keys)) {
            // Paths join keys with '/', with no leading slash at the top level, e.g.
            // "meta/popups".
            const QString path = where.isEmpty() ? key : where + QLatin1Char('/') + key;
            const QJsonValue value = child(path, key, b.value(key), l.value(key), r.value(key));
            // An undefined result from the child is how a removal leaves the key out.
            if (!value.isUndefined())
                merged.insert(key, value);
        }
        return merged;
    }

    // Panel counters add up what each side added since the agreed copy.
    QJsonValue popups(const QString &where, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r)
    {
        // meta/popups/<first>/<second> holds the counters; any level that is not an object is
        // merged whole through nested.
        return nested(where, b, l, r, [this](const QString &w, const QString &, const QJsonValue &db, const QJsonValue &dl,
                                             const QJsonValue &dr) {
            return nested(w, db, dl, dr, [this](const QString &cw, const QString &, const QJsonValue &cb,
                                                const QJsonValue &cl, const QJsonValue &cr) {
                return counter(cw, cb, cl, cr);
            });
        });
    }

    static bool countOrAbsent(const QJsonValue &v)
    {
        // Only non-negative whole numbers count: 3 does, 2.5, -1 or "3" do not and go through
        // leaf.
        return v.isUndefined() || (v.isDouble() && v.toDouble() >= 0 && v.toDouble() == double(v.toInteger()));
    }

    QJsonValue counter(const QString &where, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r)
    {
        if (!countOrAbsent(b) || !countOrAbsent(l) || !countOrAbsent(r))
            return leaf(where, b, l, r);
        if (l.isUndefined() && r.isUndefined())
            return QJsonValue::Undefined;
        const qint64 mine = l.toInteger(), theirs = r.toInteger();
        // With an agreed copy, b=5, l=7, r=9 gives 7+9-5=11; b=10, l=2, r=3 would give -5 and is
        // clamped to 0. An absent side reads as 0. Without one, the larger of 7 and 9 is kept.
        const qint64 total = m_hasAgreed ? std::max<qint64>(0, mine + theirs - b.toInteger()) : std::max(mine, theirs);
        return QJsonValue(total);
    }

    // Categories by id: this machine's order first, then the account's new
    // ones in the account's order. Entries without a string id stay where
    // this machine has them.
    QJsonValue categories(const QString &where, const QJsonValue &b, const QJsonValue &l, const QJsonValue &r)
    {
        auto arrayOrAbsent = [](const QJsonValue &v) { return v.isArray() || v.isUndefined(); };
        // If any two sides are equal, leaf already settles the list without a conflict, so the
        // per-id merge only runs when all three lists differ.
        if (!arrayOrAbsent(b) || !arrayOrAbsent(l) || !arrayOrAbsent(r) || l == r || r == b || l == b)
            return leaf(where, b, l, r);
        if (!m_hasAgreed)
            return accountCategories(l.toArray(), r.toArray());
        auto byId = [](const QJsonValue &list) {
            QHash<QString, QJsonValue> ids;
            for (const QJsonValue &category : list.toArray()) {
                // Only the first entry with a given string id is indexed; entries without one are
                // not looked up.
                if (category[kId].isString() && !ids.contains(category[kId].toString()))
                    ids.insert(category[kId].toString(), category);
            }
            return ids;
        };
        const QHash<QString, QJsonValue> base = byId(b), mine = byId(l), theirs = byId(r);
        QJsonArray merged;
        QSet<QString> placed;
        auto place = [&](const QString &id) {
            // Each id is placed once, even if it repeats or appears on both sides.
            if (placed.contains(id))
                return;
            placed.insert(id);
            const QString path = where + QLatin1Char('/') + id;
            const QJsonValue bv = base.value(id, QJsonValue::Undefined), lv = mine.value(id, QJsonValue::Undefined),
                             rv = theirs.value(id, QJsonValue::Undefined);
            // Field by field (a rename here and a new colour there both
            // survive), unless the category was added or removed somewhere.
            const bool onAllSides = !bv.isUndefined() && !lv.isUndefined() && !rv.isUndefined();
            // Otherwise leaf decides: an id only in the account's list has b and l undefined and
            // comes in; one removed here and untouched there is dropped; removed here and edited
            // there is a conflict.
            const QJsonValue value = onAllSides ? nested(path, bv, lv, rv, leafOf()) : leaf(path, bv, lv, rv);
            if (!value.isUndefined())
                merged.append(value);
        };
        // Entries without a string id are copied from this machine's list as they are. The
        // account's such entries are never copied.
        for (const QJsonValue &category : l.toArray()) {
            if (category[kId].isString())
                place(category[kId].toString());
            else
                merged.append(category);
        }
        // Ids already placed from this machine's list are skipped, so only the account's new ids
        // are appended, in its order. Ids held only by the agreed copy are never placed and
        // disappear.
        for (const QJsonValue &category : r.toArray()) {
            if (category[kId].isString())
                place(category[kId].toString());
        }
        return merged;
    }

    // The first exchange: the account's list, then this machine's categories
    // whose id it lacks (those without a string id included), in this machine's order.
    static QJsonArray accountCategories(const QJsonArray &mine, QJsonArray theirs)
    {
        // theirs is a by-value copy, so appending to it builds the result.
        QSet<QString> ids;
        for (const QJsonValue &category : std::as_const(theirs)) {
            if (category[kId].isString())
                ids.insert(category[kId].toString());
        }
        for (const QJsonValue &category : mine) {
            // Every local entry without a string id is appended, duplicates included.
            if (!category[kId].isString() || !ids.contains(category[kId].toString()))
                theirs.append(category);
        }
        return theirs;
    }

    bool m_hasAgreed;
    Winner m_bothChanged;
};

}

Result merge(const std::optional<QJsonObject> &agreed, const QJsonObject &local, const QJsonObject &remote, Winner bothChanged)
{
    Merger merger(agreed.has_value(), bothChanged);
    QJsonObject document = merger.document(agreed.value_or(QJsonObject()), local, remote);
    return {std::move(document), std::move(merger.conflicts)};
}

QJsonObject mergeBack(const QJsonObject &setAside, const QJsonObject &dataFile)
{
    // setAside plays this machine and dataFile the account, which wins every conflict; the
    // conflict list is discarded.
    QJsonObject merged = merge(std::nullopt, setAside, dataFile, Winner::Account).document;
    // meta is the data file's alone, so the set-aside file's counters and other meta are dropped;
    // a data file without meta leaves the result without one.
    if (const auto meta = dataFile.constFind(DataFileKeys::meta); meta != dataFile.constEnd())
        merged.insert(DataFileKeys::meta, *meta);
    else
        merged.remove(DataFileKeys::meta);
    return merged;
}

}
