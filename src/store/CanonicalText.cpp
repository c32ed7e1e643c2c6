/*
 * Checks and edits the store's serialised data file as plain text. Checker reads the bytes once
 * and accepts only the exact layout serialize() writes; on the way it records where each top-level
 * member's line starts and counts days and answers, and isCanonical() runs it. walk() and put()
 * find members by binary search over the sorted keys, using the recorded offsets at the top level
 * and a search for member lines deeper down. put() splices the new value's text in place, then
 * either rescans the whole text (top-level edit) or shifts the recorded offsets past the edit, so
 * the Index must come from isCanonical() on the same text before either is called.
 */
#include "store/CanonicalText.h"

#include "store/DataDocument.h"
#include "store/DataFileKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>
#include <string.h>

namespace CanonicalText {

namespace {

// Containers opened at this depth or deeper are refused, which bounds the recursion and lets one
// fixed run of spaces serve every newline() and atNewline() comparison.
constexpr int maxDepth = 64;

// Enough spaces for the deepest line.
const QByteArray indentation(4 * (maxDepth + 1), ' ');

// ---- checking ----

class Checker
{
public:
    Checker(QByteArrayView text, Index *topLevel)
        : begin(text.data()), p(text.data()), end(text.data() + text.size()), top(topLevel)
    {
    }

    bool document()
    {
        // The root object must be followed by exactly one line break and nothing more, which is
        // what lets rootOf() find the closing line three bytes from the end.
        return object(0) && take("\n", 1) && p == end;
    }

private:
    // Start of the text; the top-level line offsets stored in Index are measured from here.
    const char *begin;
    const char *p;
    const char *end;
    // Null when the caller wants only the verdict; then no offsets or counts are recorded.
    Index *top;
    bool inDays = false; // within the top-level "days"

    bool take(const char *what, qsizetype n)
    {
        // Fails without moving p when fewer than n bytes remain or when they differ.
        if (end - p < n || std::memcmp(p, what, size_t(n)) != 0)
            return false;
        p += n;
        return true;
    }

    // A line break and exactly 4 × depth spaces.
    bool newline(int depth)
    {
        const qsizetype n = 4 * depth;
        if (end - p < n + 1 || *p != '\n' || std::memcmp(p + 1, indentation.constData(), size_t(n)) != 0)
            return false;
        p += n + 1;
        return true;
    }

    bool atNewline(int depth, char closing) const
    {
        const qsizetype n = 4 * depth;
        // Peeks, without consuming, for the closing line of an empty container: a break, 4 × depth
        // spaces, then the bracket; at depth 1 these are the six bytes "\n    }".
        return end - p >= n + 2 && *p == '\n' && p[n + 1] == closing && std::memcmp(p + 1, indentation.constData(), size_t(n)) == 0;
    }

    // A UTF-8 continuation byte has the form 10xxxxxx.
    static int continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // A string as the writer escapes it: only quote, backslash and control
    // characters, in their short form when there is one.
    bool string(QByteArrayView *raw = nullptr)
    {
        if (p == end || *p != '"')
            return false;
        const char *start = ++p;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                if (raw)
                    *raw = QByteArrayView(start, p - start);
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (end - p < 2)
                    return false;
                const char e = p[1];
                // Only these short escapes pass; any other, such as \/, fails the check.
                if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    p += 2;
                    continue;
                }
                // \u00XX, lower-case, only for the control characters without a short form
                if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1'))
                    return false;
                const char h = p[5];
                const int low = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
                const int code = (p[4] - '0') * 16 + low;
                if (low < 0 || code == 8 || code == 9 || code == 10 || code == 12 || code == 13)
                    return false;
                p += 6;
                continue;
            }
            if (c < 0x80) {
                ++p;
                continue;
            }
            // Well-formed UTF-8 only, and no noncharacter (the slow path decides on those).
            const auto at = [&](int i) { return static_cast<unsigned char>(p[i]); };
            // Lead bytes C2 to DF exclude overlong two-byte forms, and this range holds no
            // noncharacter.
            if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && continuation(at(1))) {
                p += 2;
            } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && continuation(at(1)) && continuation(at(2))) {
                const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | char32_t(at(2) & 0x3F);
                // Refuses overlong three-byte forms, UTF-16 surrogates, U+FDD0 to U+FDEF, and
                // U+FFFE and U+FFFF.
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF) || cp >= 0xFFFE)
                    return false;
                p += 3;
            } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && continuation(at(1)) && continuation(at(2)) && continuation(at(3))) {
                const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12)
                    | (char32_t(at(2) & 0x3F) << 6) | char32_t(at(3) & 0x3F);
                // The mask catches the last two code points of every plane, for example U+1FFFE
                // and U+10FFFF.
                if (cp < 0x10000 || cp > 0x10FFFF || (cp & 0xFFFE) == 0xFFFE)
                    return false;
                p += 4;
            } else {
                return false;
            }
        }
        // The text ran out before the closing quote.
        return false;
    }

    // Whole numbers that every reader keeps exact; anything else goes the slow way.
    bool number()
    {
        const char *start = p;
        if (p < end && *p == '-')
            ++p;
        if (p < end && *p == '0') {
            ++p; // "0" alone; "-0" reads back as 0
            // Accepts a lone 0 but neither -0 nor a digit after it, as in 01; a fraction or
            // exponent after it is refused later, because the next byte is neither ',' nor a line
            // break.
            return *start != '-' && (p == end || *p < '0' || *p > '9');
        }
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        // At most 15 digits and no leading zero, so the value stays within a double's exact
        // integers: 123456789012345 passes, 1234567890123456 fails.
        return p > digits && p - digits <= 15 && *digits != '0';
    }

    bool value(int depth)
    {
        if (p == end)
            return false;
        switch (*p) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string();
        case 't':
            return take("true", 4);
        case 'f':
            return take("false", 5);
        case 'n':
            return take("null", 4);
        // Any other first byte is tried as a number, which also refuses stray bytes.
        default:
            return number();
        }
    }

    // True when the raw key is ASCII with no escape, so its bytes order exactly as its decoded
    // text does.
    static bool plain(QByteArrayView key)
    {
        for (char c : key) {
            if (static_cast<unsigned char>(c) >= 0x80 || c == '\\')
                return false;
        }
        return true;
    }

    bool object(int depth)
    {
        if (depth >= maxDepth || !take("{", 1))
            return false;
        if (atNewline(depth, '}'))
            return newline(depth) && take("}", 1);
        // An object at depth 2 within "days" is the value of one day; reaching this line means it
        // is not empty, so it counts as a day with answers.
        if (depth == 2 && inDays && top)
            ++top->days;
        QByteArrayView previous;
        bool first = true;
        while (true) {
            QByteArrayView key;
            // Records the offset of the '\n' that begins each top-level member line, before
            // newline() consumes it; memberOf() searches these offsets.
            if (depth == 0 && top)
                top->lines.append(p - begin);
            if (!newline(depth + 1) || !string(&key) || !take(": ", 2))
                return false;
            // Keys must strictly increase, so unsorted or duplicate keys fail.
            if (!first && !ascending(previous, key))
                return false;
            first = false;
            previous = key;
            // Each top-level key sets or clears inDays, so only what "days" holds is counted.
            if (depth == 0)
                inDays = key == QByteArrayView(DataFileKeys::days.data(), DataFileKeys::days.size());
            else if (depth == 2 && inDays && top)
                ++top->answers;
            if (!value(depth + 1))
                return false;
            // A ',' right after a value means another member follows; otherwise the closing line
            // must come next.
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            return newline(depth) && take("}", 1);
        }
    }

    bool array(int depth)
    {
        if (depth >= maxDepth || !take("[", 1))
            return false;
        if (atNewline(depth, ']'))
            return newline(depth) && take("]", 1);
        while (true) {
            if (!newline(depth + 1) || !value(depth + 1))
                return false;
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            return newline(depth) && take("]", 1);
        }
    }

    static bool ascending(QByteArrayView a, QByteArrayView b)
    {
        if (plain(a) && plain(b))
            return a.compare(b) < 0;
        // Escapes and multi-byte UTF-8 need not sort as their decoded text does, so such keys are
        // compared as decoded QStrings.
        return decodedKey(a) < decodedKey(b);
    }

public:
    static QString decodedKey(QByteArrayView raw)
    {
        if (plain(raw))
            return QString::fromLatin1(raw);
        // Without escapes, the bytes are already the key's UTF-8; with them, the key is wrapped in
        // a one-element JSON array so that QJsonDocument decodes the escapes.
        if (!raw.contains('\\'))
            return QString::fromUtf8(raw);
        const QByteArray wrapped = "[\"" + raw.toByteArray() + "\"]";
        return QJsonDocument::fromJson(wrapped).array().at(0).toString();
    }
};

// ---- finding ----

QByteArray pattern(int spaces, char last)
{
    // The start of a line indented by `spaces` whose first byte after them is `last`.
    return '\n' + QByteArray(spaces, ' ') + last;
}

// The first `what` that starts in [from, to), or -1.
qsizetype find(QByteArrayView text, QByteArrayView what, qsizetype from, qsizetype to)
{
    // The range is widened by what.size() - 1 so that a match starting just before `to` still
    // fits: with a 6-byte pattern and to = 100, bytes up to 104 are searched.
    const qsizetype limit = std::min(text.size(), to + what.size() - 1);
    if (limit - from < what.size())
        return -1;
    const void *at = memmem(text.data() + from, size_t(limit - from), what.data(), size_t(what.size()));
    return at ? static_cast<const char *>(at) - text.data() : -1;
}

// An object of canonical text: where its '{' is, its depth, and where its
// closing line starts.
struct Object {
    qsizetype open;
    int depth;
    qsizetype close;
};

// The text ends with "\n}\n".
Object rootOf(QByteArrayView text)
{
    // close is the '\n' of the closing "}" line, three bytes from the end.
    return {0, 0, text.size() - 3};
}

struct Member {
    qsizetype at;           // its line's '\n', or where a member with this key would go
    bool exists = false;
    // valueBegin is just past '": '; valueEnd is the member's ',' or, for the last member, the
    // parent's close.
    qsizetype valueBegin = 0, valueEnd = 0;
};

qsizetype keyEnd(QByteArrayView text, qsizetype keyBegin)
{
    qsizetype q = keyBegin;
    // Steps over each backslash and the byte it escapes, so an escaped quote does not end the key.
    while (text[q] != '"')
        q += text[q] == '\\' ? 2 : 1;
    return q;
}

QString keyAt(QByteArrayView text, qsizetype keyBegin)
{
    return Checker::decodedKey(text.sliced(keyBegin, keyEnd(text, keyBegin) - keyBegin));
}

// Keys are sorted: binary searches over the member lines, which are the only
// lines of the object indented one step deeper that start with a quote. The
// member's value ends where the next member's line starts, or at the close.
Member memberOf(QByteArrayView text, const Object &o, const QString &key, const Index *lines = nullptr)
{
    // A member line of this object: a break, 4 × (depth + 1) spaces and the key's opening quote.
    // Deeper lines have more spaces before their first quote, so they do not match.
    const QByteArray line = pattern(4 * (o.depth + 1), '"');
    if (lines) {
        // The top level's lines are known: its members can be huge, and a
        // search through the text would cross them.
        const auto at = std::lower_bound(lines->lines.cbegin(), lines->lines.cend(), key, [&](qsizetype m, const QString &k) {
            return keyAt(text, m + line.size()) < k;
        });
        // When the key is absent, `at` is where it would be inserted: the line of the first
        // greater key, or the close.
        if (at == lines->lines.cend() || keyAt(text, *at + line.size()) != key)
            return {at == lines->lines.cend() ? o.close : *at};
        Member found{*at, true};
        // Adding 3 skips the closing quote, the colon and the space.
        found.valueBegin = keyEnd(text, *at + line.size()) + 3;
        // The value ends one byte before the next member's '\n', on its ','.
        found.valueEnd = at + 1 != lines->lines.cend() ? *(at + 1) - 1 : o.close;
        return found;
    }
    // The first member whose key is not below `key` (or, `after`, above it).
    const auto bound = [&](qsizetype lo, bool after) {
        qsizetype hi = o.close, best = o.close;
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            // Each step finds the first member line at or after mid. With none before hi, the
            // upper part is dropped; a smaller key (or, when `after`, an equal one) moves lo past
            // that line; otherwise that line becomes the best so far and the search narrows below
            // mid.
            const qsizetype m = find(text, line, mid, hi);
            if (m < 0) {
                hi = mid;
                continue;
            }
            const int order = keyAt(text, m + line.size()).compare(key);
            if (order < 0 || (after && order == 0)) {
                lo = m + 1;
            } else {
                best = m;
                hi = mid;
            }
        }
        return best;
    };
    const qsizetype first = bound(o.open + 1, false);
    if (first == o.close || keyAt(text, first + line.size()) != key)
        return {first};
    // Keys are unique, so the first key above `key` belongs to the very next member.
    const qsizetype next = bound(first + 1, true);
    Member found{first, true};
    found.valueBegin = keyEnd(text, first + line.size()) + 3; // past '": '
    found.valueEnd = next < o.close ? next - 1 : o.close;      // before the ',' or the closing line
    return found;
}

// The object that is the value of `m`, a member of `parent`.
Object objectIn(const Member &m, const Object &parent)
{
    const int depth = parent.depth + 1;
    // An object's closing line at depth d is a break, 4d spaces and "}", 4d + 2 bytes, so close
    // lands on its '\n'; for example, valueEnd - 6 at depth 1. An empty object gets close == open
    // + 1, which put() tests.
    return {m.valueBegin, depth, m.valueEnd - (4 * depth + 2)};
}

QJsonValue parsedValue(QByteArrayView text)
{
    // The brackets let a bare number, string or literal be parsed as a document.
    const QByteArray wrapped = '[' + text.toByteArray() + ']';
    return DataDocument::parse(wrapped).array().at(0);
}

// A value as serialize() writes it for a member at `depth`.
QByteArray written(const QJsonValue &value, int depth)
{
    if (!value.isObject() && !value.isArray()) {
        // A scalar is written as a one-element compact array with the brackets stripped, which
        // gives the writer's spelling and escaping.
        const QByteArray one = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return one.mid(1, one.size() - 2);
    }
    const QJsonValue placed = DataDocument::rebuilt(value); // small: the member of one path
    QByteArray text = placed.isObject() ? QJsonDocument(placed.toObject()).toJson(QJsonDocument::Indented)
                                        : QJsonDocument(placed.toArray()).toJson(QJsonDocument::Indented);
    // Drops the final line break, then indents each later line by the member's depth: at depth 1,
    // "{\n    "a": 1\n}" becomes "{\n        "a": 1\n    }".
    text.chop(1);
    return text.replace('\n', '\n' + QByteArray(4 * depth, ' '));
}

QByteArray writtenKey(const QString &key)
{
    const QByteArray one = QJsonDocument(QJsonObject{{key, QJsonValue()}}).toJson(QJsonDocument::Compact);
    // Strips the leading '{' and the trailing ":null}", seven bytes in all, leaving the quoted and
    // escaped key.
    return one.mid(1, one.size() - 7); // {"key":null}
}

}

bool isCanonical(QByteArrayView text, Index *topLevel)
{
    // The index starts empty so that offsets and counts come only from this text.
    if (topLevel)
        *topLevel = {};
    return Checker(text, topLevel).document();
}

Walk walk(QByteArrayView text, const Index &topLevel, const QStringList &path)
{
    Object o = rootOf(text);
    Walk w;
    for (const QString &key : path) {
        // Only the root uses the recorded offsets; deeper objects are searched in the text.
        const Member m = memberOf(text, o, key, o.depth == 0 ? &topLevel : nullptr);
        if (!m.exists)
            return w;
        // Stops at the path's last key, or at a value that is not an object, and parses that
        // value; a missing key returns with no value and `entered` at the number of objects passed
        // through.
        if (w.entered + 1 == path.size() || text[m.valueBegin] != '{') {
            w.value = parsedValue(text.sliced(m.valueBegin, m.valueEnd - m.valueBegin));
            return w;
        }
        o = objectIn(m, o);
        ++w.entered;
    }
    return w;
}

void put(QByteArray &text, Index &topLevel, const QStringList &path, const std::optional<QJsonValue> &value)
{
    Object o = rootOf(text);
    // Descends through every key but the last, and each of them must name an object that is there.
    for (qsizetype i = 0; i + 1 < path.size(); ++i)
        o = objectIn(memberOf(text, o, path[i], o.depth == 0 ? &topLevel : nullptr), o);
    const Member m = memberOf(text, o, path.last(), o.depth == 0 ? &topLevel : nullptr);
    const int depth = o.depth + 1;
    const qsizetype sizeBefore = text.size();
    // Marks where the edit starts; recorded top-level offsets beyond it are shifted at the end.
    qsizetype at = m.at;
    if (value && m.exists) {
        at = m.valueBegin;
        text.replace(m.valueBegin, m.valueEnd - m.valueBegin, written(*value, depth));
    } else if (value) {
        const QByteArray line = '\n' + QByteArray(4 * depth, ' ') + writtenKey(path.last()) + ": " + written(*value, depth);
        // Before a greater key, the new line and its ',' go in front of that member's '\n'. At the
        // end, the line goes after the last value, with a leading ',' unless the object is empty.
        if (m.at < o.close)
            text.insert(m.at, line + ',');
        else
            text.insert(at = o.close, o.close == o.open + 1 ? line : ',' + line);
    } else if (m.exists) {
        // A member followed by ',' is removed together with that ','. The last of several members
        // takes the preceding ',' instead. A sole member leaves "{" and the closing line, the
        // empty form. Removing an absent member changes nothing.
        if (text[m.valueEnd] == ',')
            text.remove(m.at, m.valueEnd + 1 - m.at);
        else if (m.at == o.open + 1)
            text.remove(m.at, m.valueEnd - m.at);
        else
            text.remove(at = m.at - 1, m.valueEnd - m.at + 1);
    }
    if (depth == 1) {
        // An edit at the top level can add, drop or move member lines, so a full check rebuilds
        // the offsets and recounts days and answers.
        isCanonical(text, &topLevel); // the top level's lines changed
        return;
    }
    // Inside one top-level member: the lines after it move.
    for (qsizetype &line : topLevel.lines) {
        if (line > at)
            line += text.size() - sizeBefore;
    }
}

}
