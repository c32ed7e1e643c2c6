/*
 * Applies the data document's rules as functions over its JSON. The editing functions take the
 * document by reference, copy each nested object they need, change it and insert it back level by
 * level, because QJsonObject members are values. parse and serialize send the text through rebuilt
 * only when a cheap byte scan finds a possible character beyond the Basic Multilingual Plane, so
 * an ordinary document costs one parse or one toJson. The edit helpers return a bool telling
 * whether a member of the wrong type was replaced, and the caller uses it to decide on a backup.
 */
#include "store/DataDocument.h"

#include "store/DataFileKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTextBoundaryFinder>
#include <limits>
#include <zlib.h>

namespace DataDocument {

namespace {

// Whether UTF-8 text holds a character outside the Basic Multilingual Plane,
// raw or escaped as a surrogate pair. Cheap, and nearly always false.
bool mayHoldAstral(QByteArrayView text, bool escaped)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A lead byte of 0xF0 or more starts a four-byte UTF-8 sequence, the only raw form a code
        // point of U+10000 or above takes.
        if (c >= 0xF0)
            return true;
        if (escaped && c == '\\' && i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D'))
            return true;
        if (escaped && c == '\\')
            ++i; // an escaped backslash is not the start of another escape
    }
    return false;
}

}

QByteArray serialize(const QJsonObject &document)
{
    // QJsonObject keeps its keys sorted, so the indented form is the sorted
    // form once every key was placed the same way.
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // The text comes straight from toJson, so only raw four-byte sequences are looked for.
    if (!mayHoldAstral(text, false))
        return text;
    // Rebuilding places every key by insert alone, and the text is then produced a second time
    // from that object.
    return QJsonDocument(rebuilt(document).toObject()).toJson(QJsonDocument::Indented);
}

QJsonDocument parse(QByteArrayView text)
{
    // fromRawData wraps the view's bytes without copying them, and the wrapper is not kept past
    // this call.
    QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()));
    if (!mayHoldAstral(text, true))
        return parsed;
    // A text that did not parse gives a null document, neither object nor array, which is returned
    // unchanged.
    if (parsed.isObject())
        parsed.setObject(rebuilt(parsed.object()).toObject());
    else if (parsed.isArray())
        parsed.setArray(rebuilt(parsed.array()).toArray());
    return parsed;
}

// Returns a copy in which every object, at any depth and inside arrays too, received its keys by
// insert one at a time. Strings, numbers, booleans and null come back as they are.
QJsonValue rebuilt(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject from = value.toObject();
        QJsonObject to;
        for (auto it = from.constBegin(); it != from.constEnd(); ++it)
            to.insert(it.key(), rebuilt(it.value()));
        return to;
    }
    if (value.isArray()) {
        QJsonArray to;
        for (const QJsonValue &element : value.toArray())
            to.append(rebuilt(element));
        return to;
    }
    return value;
}

// Seeds with crc32_z's initial value and formats the length, a dash and the checksum as eight
// zero-padded hex digits: 5 bytes with checksum 0x1a2b give "5-00001a2b".
QString version(const QByteArray &bytes)
{
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size()));
    return QStringLiteral("%1-%2").arg(bytes.size()).arg(quint32(crc), 8, 16, QLatin1Char('0'));
}

static QJsonArray toJson(const QList<Category> &categories)
{
    QJsonArray array;
    for (const Category &cat : categories)
        array.append(cat.toJson());
    return array;
}

// It has no "meta"; bumpCounter creates that member when it is first needed.
QJsonObject defaultDocument(const QList<Category> &categories)
{
    return {{DataFileKeys::categories, toJson(categories)}, {DataFileKeys::days, QJsonObject()}};
}

std::optional<QList<Category>> categoriesOf(const QByteArray &documentBytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(documentBytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue list = doc.object().value(DataFileKeys::categories);
    // An empty list counts as unusable, so callers fall back on their defaults rather than offer
    // nothing.
    if (!list.isArray() || list.toArray().isEmpty())
        return std::nullopt;

    QList<Category> all, offered;
    for (const QJsonValue &element : list.toArray()) {
        // One element that is not an object rejects the whole list.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        // Only the JSON value true under "archived" keeps a record from being offered, so 1 or
        // "true" leave it offered.
        all.append(Category::fromJson(object));
        // An archived one is kept for the answers that use it, no longer offered.
        if (object.value(DataFileKeys::archived) != QJsonValue(true))
            offered.append(all.last());
    }
    // Every one archived (elsewhere, or on another machine): the file's own
    // ids still beat defaults that may not exist in it.
    return offered.isEmpty() ? all : offered;
}

std::optional<QString> formProblem(const QJsonObject &document)
{
    if (!document.value(DataFileKeys::categories).isArray() || !document.value(DataFileKeys::days).isObject())
        return QStringLiteral("it is not a Quira data file (it needs a \"categories\" list and a \"days\" object)");
    return std::nullopt;
}

QString cleanNote(const QString &note)
{
    const QString trimmed = note.trimmed();
    // Counting grapheme boundaries keeps a letter with its combining marks, or a multi-code-point
    // emoji, whole at the cut.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    // Each boundary after the start ends one grapheme, so the 120th boundary found closes the
    // 120th grapheme and left(at) keeps exactly 120. A shorter note never reaches the count and
    // comes back whole.
    for (qsizetype at = graphemes.toNextBoundary(); at != -1; at = graphemes.toNextBoundary()) {
        if (++count == noteMaxCharacters)
            return trimmed.left(at);
    }
    return trimmed;
}

// The object under `key`, or an empty one when absent or of another type;
// `discards` is set when a value of another type would be replaced.
static QJsonObject objectAt(const QJsonObject &parent, const QString &key, bool &discards)
{
    const QJsonValue value = parent.value(key);
    // The flag is only ever set, never cleared, so one bool gathers the result of several calls.
    if (!value.isUndefined() && !value.isObject())
        discards = true;
    return value.toObject();
}

bool putEntry(QJsonObject &document, const QString &date, const QString &slot, const QString &categoryId,
              const std::optional<QString> &note, const QList<Category> &defaultCats)
{
    // Only a missing key gets the defaults; a "categories" member of another type is left as it
    // is.
    if (!document.contains(DataFileKeys::categories))
        document.insert(DataFileKeys::categories, toJson(defaultCats));

    bool discards = false;
    // days and day are copies, so once the entry is placed they are inserted back from the inside
    // out.
    QJsonObject days = objectAt(document, DataFileKeys::days, discards);
    QJsonObject day = objectAt(days, date, discards);

    QJsonObject entry{{DataFileKeys::entryCategory, categoryId}};
    // A note of only white space cleans to empty and, like no note at all, keeps the earlier one.
    const QString cleaned = note ? cleanNote(*note) : QString();
    if (!cleaned.isEmpty()) {
        entry.insert(DataFileKeys::entryNote, cleaned);
    } else {
        // The earlier note survives even when the new answer names another category.
        const QJsonObject earlier = day.value(slot).toObject();
        if (earlier.contains(DataFileKeys::entryNote))
            entry.insert(DataFileKeys::entryNote, earlier.value(DataFileKeys::entryNote));
    }

    day.insert(slot, entry);
    days.insert(date, day);
    document.insert(DataFileKeys::days, days);
    return discards;
}

std::optional<Entry> entryOf(const QJsonObject &document, const QString &date, const QString &slot)
{
    // Each missing or non-object level turns into an empty object, so any gap ends in an entry
    // without "c".
    const QJsonObject entry = document.value(DataFileKeys::days).toObject().value(date).toObject().value(slot).toObject();
    const QJsonValue category = entry.value(DataFileKeys::entryCategory);
    if (!category.isString())
        return std::nullopt;
    return Entry{category.toString(), entry.value(DataFileKeys::entryNote).toString()};
}

int halfHoursThatCount(const QJsonObject &document, const QString &date)
{
    QSet<QString> counting;
    for (const QJsonValue &cat : document.value(DataFileKeys::categories).toArray()) {
        const QJsonObject object = cat.toObject();
        // A category without "type" counts as well; only the exact string "P" leaves it out.
        if (object.value(DataFileKeys::id).isString() && object.value(DataFileKeys::type) != QStringLiteral("P"))
            counting.insert(object.value(DataFileKeys::id).toString());
    }
    int count = 0;
    const QJsonObject day = document.value(DataFileKeys::days).toObject().value(date).toObject();
    // Each slot of the day adds at most one.
    for (const QJsonValue &entry : day)
        count += counting.contains(entry.toObject().value(DataFileKeys::entryCategory).toString()) ? 1 : 0;
    return count;
}

bool bumpCounter(QJsonObject &document, const QString &date, PanelEvent event)
{
    bool discards = false;
    QJsonObject meta = objectAt(document, DataFileKeys::meta, discards);
    QJsonObject popups = objectAt(meta, DataFileKeys::popups, discards);
    QJsonObject counters = objectAt(popups, date, discards);

    const QLatin1StringView counter = counterKey(event);
    // toInteger(0) gives 0 for a missing member, a string or a number with a fraction, so such a
    // counter starts again at 1.
    const qint64 current = counters.value(counter).toInteger(0);
    // At the largest qint64 the counter stays put instead of wrapping to a negative value.
    const qint64 next = current < std::numeric_limits<qint64>::max() ? current + 1 : current;
    counters.insert(counter, next);

    popups.insert(date, counters);
    meta.insert(DataFileKeys::popups, popups);
    document.insert(DataFileKeys::meta, meta);
    return discards;
}

}
