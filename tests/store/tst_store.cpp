/*
 * A Qt Test suite for the on-disk answer store: before each test function and data row, `init`
 * points it at a fresh data path under one temporary folder, then the slots drive `DataStore`,
 * `DataDocument`, `CanonicalText`, `DocumentChanges`, `Backups` and `stampedFileName` and inspect
 * the resulting bytes, JSON and file modes. The helpers in the anonymous namespace read files
 * back, find keys repeated in one object by scanning raw text, and read or set POSIX permission
 * bits. `Generator` draws seeded random documents and change lists, so in-place writes can be
 * checked against a full parse-and-serialise of the same document.
 */
#include "TestFiles.h"
#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "store/CanonicalText.h"
#include "store/StampedFileName.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Parses the whole file and returns its top-level object; unparsable text or a non-object root
// comes back as an empty object.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Takes the "categories" array from the default document built for `cats`, so tests compare
// against exactly what the store itself writes for a category list.
QJsonArray categoriesJson(const QList<Category> &cats)
{
    return DataDocument::defaultDocument(cats).value(QStringLiteral("categories")).toArray();
}

// The keys that appear twice in one object of `text`: JSON readers keep one
// of them silently, so the check reads the text itself.
QStringList duplicateKeys(const QByteArray &text)
{
    // Key lists are kept per nesting level in a stack; a nullopt entry marks an array, whose
    // strings are never keys.
    QStringList found;
    QList<std::optional<QSet<QString>>> open; // the keys of each open object; arrays have none
    // True when the next string read is an object key: right after '{' or after a ',' inside an
    // object.
    bool atKey = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            open.append(c == '{' ? std::optional(QSet<QString>()) : std::nullopt);
            atKey = c == '{';
        } else if (c == '}' || c == ']') {
            // The text must be well-formed JSON, so each closer pops the opener it matches.
            open.removeLast();
            atKey = false;
        } else if (c == ',') {
            // After a comma the next string is a key only if the innermost open container is an
            // object.
            atKey = open.last().has_value();
        } else if (c == '"') {
            // Finds the closing quote; a backslash skips the character after it, so `"a\"b"` ends
            // at its last quote, not the escaped one.
            qsizetype end = i + 1;
            while (text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (atKey) {
                const QString key = QJsonDocument::fromJson("[" + text.mid(i, end + 1 - i) + "]").array().at(0).toString();
                if (open.last()->contains(key))
                    found << key;
                open.last()->insert(key);
                // A string that is a value leaves atKey false until the next ',' or '{', so it is
                // never taken for a key.
                atKey = false;
            }
            // Jumps past the string, so braces, brackets and commas inside strings never change
            // the nesting.
            i = end;
        }
    }
    return found;
}

// Uses lstat so a symbolic link reports its own mode rather than its target's; keeps the
// permission, setuid, setgid and sticky bits, and returns -1 when the path cannot be examined.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Writes a fixture file with the given mode, as an earlier version left it.
void writeFileAs(const QString &path, const QByteArray &bytes, int mode)
{
    writeFile(path, bytes);
    // chmod is not filtered by the umask, so the fixture ends with exactly `mode` whatever the
    // process umask is.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

// Every entry of `folder` and its subfolders, as "name:mode"; fails the test
// at the first folder that is not 0700 or file that is not 0600.
QStringList privateModes(const QString &folder)
{
    QStringList found;
    // Hidden and system entries are included and subfolders walked, so no file in the tree escapes
    // the check.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int mode = modeOf(path);
        const bool isFolder = QFileInfo(path).isDir();
        if (mode != (isFolder ? 0700 : 0600)) {
            // QVERIFY cannot be used in a function that returns a value, so the failure is
            // recorded with qFail and an empty list is returned, which also fails the caller's
            // comparison.
            QTest::qFail(qPrintable(QStringLiteral("%1 is %2").arg(path).arg(mode, 0, 8)), __FILE__, __LINE__);
            return {};
        }
        // Only file names are collected, without their folder, so a copy in a subfolder appears as
        // e.g. "data-T.json.gz".
        if (!isFolder)
            found << QFileInfo(path).fileName();
    }
    return found;
}
}

// Random documents for comparing the in-place writes with a full rewrite.
struct Generator {
    // A fixed seed makes every run draw the same sequence, so a failing document can be
    // reproduced.
    QRandomGenerator random{20261212};

    // Uniform in [0, n); `n` is narrowed to int.
    int below(qsizetype n) { return int(random.bounded(int(n))); }

    // Mostly what a note holds; now and then what only the slow path takes.
    QString text() { return text(below(150) == 0); }
    // Concatenates zero to five pieces, so empty strings occur too; with `exotic` false the index
    // range stops three short of the end and leaves out the slow-path pieces.
    QString text(bool exotic)
    {
        // The last three only the slow path takes: a noncharacter, another, a lone surrogate.
        static const QList<QString> pieces = {
            "a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", QString(QChar(1)), QString(QChar(0x1f)), QString(QChar(0)),
            "é", "€", "ß", "\u2028", "\U0001F600", "\uFF21", "revue de code", "café",
            QString(QChar(0xFFFF)), QString(QChar(0xFDD0)), QString(QChar(0xD800))};
        QString s;
        for (int i = below(6); i > 0; --i)
            s += pieces[below(int(pieces.size()) - (exotic ? 0 : 3))];
        return s;
    }

    QJsonValue value(int depth)
    {
        // Past depth 3 only the six scalar and string kinds can be drawn, which bounds recursion:
        // containers nest at most four deep below value(0).
        switch (below(depth > 3 ? 6 : 8)) {
        case 0: return QJsonValue();
        case 1: return below(2) == 0;
        // Integers in [-1000000, 999999].
        case 2: return qint64(random.bounded(2000000)) - 1000000;
        // One time in four a multiple of one eighth, e.g. below(1000) = 5 gives 0.625; otherwise
        // an integer in [0, 99].
        case 3: return below(4) == 0 ? QJsonValue(below(1000) / 8.0) : QJsonValue(below(100));
        case 4:
        case 5: return text();
        case 6: {
            QJsonArray a;
            for (int i = below(4); i > 0; --i)
                a.append(value(depth + 1));
            return a;
        }
        default: {
            QJsonObject o;
            for (int i = below(4); i > 0; --i)
                o.insert(below(3) == 0 ? text() : QStringLiteral("k%1").arg(below(20)), value(depth + 1));
            return o;
        }
        }
    }

    // One of 60 days from 2026-01-01, in ISO form such as "2026-02-15"; the narrow range makes
    // draws land on the same day often.
    QString date() { return QDate(2026, 1, 1).addDays(below(60)).toString(Qt::ISODate); }
    // A half-hour slot in HHmm form: below(24) = 9 and below(2) = 1 give "0930", one of 48 values.
    QString slot() { return QTime(below(24), below(2) * 30).toString("HHmm"); }

    // Builds a document shaped like a real data file: up to 29 days of up to five entries, popup
    // counters, categories four times in five and, one time in two, an extra top-level member with
    // a random key and value.
    QJsonObject dataDocument()
    {
        QJsonObject days, popups;
        for (int d = below(30); d > 0; --d) {
            QJsonObject day;
            for (int n = below(6); n > 0; --n) {
                QJsonObject entry{{"c", QStringLiteral("cat%1").arg(below(5))}};
                if (below(3) == 0)
                    entry.insert("d", text());
                day.insert(slot(), entry);
            }
            days.insert(date(), day);
            // The popup date is drawn separately, so counters need not fall on the same days as
            // answers.
            popups.insert(date(), QJsonObject{{"shown", below(50)}, {"scored", below(50)}});
        }
        QJsonObject doc{{"days", days}, {"meta", QJsonObject{{"popups", popups}}}};
        if (below(5) != 0)
            doc.insert("categories", categoriesJson(defaultCategories(below(2) == 0)));
        if (below(2) == 0)
            doc.insert(text(), value(1));
        return doc;
    }

    // Draws one to four changes with every field filled whatever the kind, so parsing and applying
    // must ignore the fields a kind does not use.
    QList<DocumentChanges::Change> changes()
    {
        using Kind = DocumentChanges::Change::Kind;
        QList<DocumentChanges::Change> list;
        for (int n = 1 + below(4); n > 0; --n) {
            DocumentChanges::Change c{};
            // Casts a number from 0 to 6 to a change kind.
            c.kind = Kind(below(7));
            c.date = date();
            c.slot = slot();
            c.category = QStringLiteral("cat%1").arg(below(5));
            if (below(2) == 0)
                c.note = text();
            c.fields = QJsonObject{{"id", c.category}, {"name", text()}, {"color", "#123456"}, {"type", "V"}};
            if (c.kind == Kind::EditCategory)
                c.fields = QJsonObject{{"name", text()}};
            c.to = below(12);
            c.key = QStringLiteral("setting%1").arg(below(3));
            // One time in three `value` stays unset.
            if (below(3) != 0)
                c.value = value(1);
            list.append(c);
        }
        return list;
    }
};

// Each test slot works on the paths `init` has just set, so no slot sees another's files.
class TestStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // A data file under a folder that does not exist until the store creates it.
    QString m_dataPath;
    // One legacy path shared by every case; `init` deletes it so an earlier case's copy cannot
    // leak in.
    QString m_legacyPath;
    // Numbers the case folders: case1, case2 and so on.
    int m_case = 0;

    // The language chooses which default categories the store falls back on when a document has
    // none.
    DataStore store(bool francais = true) const { return DataStore(m_dataPath, defaultCategories(francais)); }

private Q_SLOTS:
    // QTest calls this before every test function and before each data row.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // A data directory that does not exist yet, as at first launch.
        m_dataPath = m_tmp.filePath(QStringLiteral("case%1/Quira/data.json").arg(++m_case));
        m_legacyPath = m_tmp.filePath(QStringLiteral("legacy/data.json"));
        QFile::remove(m_legacyPath);
    }

    // The French and English defaults differ only in ids and names; colours, types and JSON fields
    // must match index by index.
    void defaultCategoriesFollowTheLanguage()
    {
        const QList<Category> fr = defaultCategories(true), en = defaultCategories(false);
        QCOMPARE(fr.size(), 11);
        QCOMPARE(en.size(), 11);
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(fr[i].color, en[i].color);
            QCOMPARE(fr[i].type, en[i].type);
            // QJsonObject::keys() is sorted, so this pins exactly these four fields in
            // alphabetical order.
            QCOMPARE(fr[i].toJson().keys(), (QStringList{"color", "id", "name", "type"}));
        }
        const auto ids = [](const QList<Category> &cats) {
            QStringList list;
            for (const Category &c : cats)
                list.append(c.id);
            return list;
        };
        QCOMPARE(ids(fr), (QStringList{"trav-deliv", "trav-reun", "sommeil", "youtube", "doom", "conduire", "manger", "sport", "film", "lecture", "bio"}));
        QCOMPARE(ids(en), (QStringList{"deep-work", "meeting", "sleep", "youtube", "doom", "driving", "meals", "workout", "movies", "reading", "bio"}));
        QCOMPARE(fr[0].id, QStringLiteral("trav-deliv"));
        QCOMPARE(fr[0].name, QStringLiteral("Travail (Délivrabilité)"));
        QCOMPARE(en[8].name, QStringLiteral("Movies / entertainment"));
        QCOMPARE(fr[10].name, QStringLiteral("Impératif biologique"));
        QCOMPARE(en[5].color, QStringLiteral("#eda100"));
        QCOMPARE(en[5].type, QStringLiteral("P"));
    }

    void ensureDataFileCreatesTheDefaultDocument_data()
    {
        QTest::addColumn<bool>("francais");
        QTest::newRow("french") << true;
        QTest::newRow("english") << false;
    }
    // With no legacy file and no data file the store writes the default document, holding only
    // categories and an empty "days".
    void ensureDataFileCreatesTheDefaultDocument()
    {
        QFETCH(bool, francais);
        store(francais).ensureDataFile(m_legacyPath);
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc.keys(), (QStringList{"categories", "days"}));
        QCOMPARE(doc.value(QStringLiteral("categories")).toArray(), categoriesJson(defaultCategories(francais)));
        QCOMPARE(doc.value(QStringLiteral("days")).toObject(), QJsonObject());
    }

    // Irregular spacing, a final line break and the unknown "old" member all survive, which shows
    // the legacy file is copied, not parsed and rewritten; the legacy file itself is left in
    // place.
    void ensureDataFileCopiesTheLegacyFileByteForByte()
    {
        const QByteArray legacy = "{\"days\":{},  \"categories\":[{\"id\":\"x\"}], \"old\":true}\n";
        writeFile(m_legacyPath, legacy);
        store().ensureDataFile(m_legacyPath);
        QCOMPARE(readFile(m_dataPath), legacy);
        QCOMPARE(readFile(m_legacyPath), legacy);
    }

    void ensureDataFileLeavesAnExistingFileAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("valid") << QByteArray("{\"days\":{}}");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("{\"days\": [tru");
    }
    // An existing data file wins over the legacy one even when it is empty or not JSON.
    void ensureDataFileLeavesAnExistingFileAlone()
    {
        QFETCH(QByteArray, content);
        writeFile(m_dataPath, content);
        writeFile(m_legacyPath, "{\"legacy\":1}");
        store().ensureDataFile(m_legacyPath);
        QCOMPARE(readFile(m_dataPath), content);
    }

    void writeEntrySetsAsideAnUnreadableFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"categories\": [], \"days\": {\"2026-01-0");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"days\": \"\xff\xfe\"");
    }
    // The unreadable bytes are kept under a timestamped name and a fresh default document, French
    // here, takes the answer.
    void writeEntrySetsAsideAnUnreadableFile()
    {
        QFETCH(QByteArray, content);
        writeFile(m_dataPath, content);
        QVERIFY(store().writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("0900"), QStringLiteral("sport"), std::nullopt));

        const QStringList aside = QFileInfo(m_dataPath).dir().entryList({QStringLiteral("data.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        // The stamp has eight date digits, a dash and six time digits, e.g.
        // data.json.unreadable-20260314-090000.
        QVERIFY(QRegularExpression(QStringLiteral("^data\\.json\\.unreadable-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch());
        QCOMPARE(readFile(QFileInfo(m_dataPath).dir().filePath(aside[0])), content);

        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc.value(QStringLiteral("categories")).toArray(), categoriesJson(defaultCategories(true)));
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-03-14")][QStringLiteral("0900")][QStringLiteral("c")].toString(), QStringLiteral("sport"));
    }

    // Notes are cut to 120 characters counted as grapheme clusters, not as UTF-16 units: an e with
    // a combining accent is two units, so 120 of them are 240 units, and a flag is two surrogate
    // pairs, four units, so 120 flags are 480.
    void cleanNote_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("expected");
        const QString a130(130, QLatin1Char('a'));
        const QString eAccent = QStringLiteral("e\u0301");          // e + combining acute: one character
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // 🇫🇷: one character
        QString accents, flags;
        // 125 repeats go five characters past the limit.
        for (int i = 0; i < 125; ++i) {
            accents += eAccent;
            flags += flag;
        }
        QTest::newRow("trimmed") << QStringLiteral("  \n\tcode review \r\n ") << QStringLiteral("code review");
        // Text that is only whitespace cleans to a null string.
        QTest::newRow("blank") << QStringLiteral(" \n \t ") << QString();
        QTest::newRow("130 characters") << a130 << a130.left(120);
        QTest::newRow("combining accents") << accents << accents.left(240);
        QTest::newRow("flags") << flags << flags.left(480);
        // The boundary: a note of exactly 120 characters is left whole.
        QTest::newRow("120 exactly") << a130.left(120) << a130.left(120);
    }
    void cleanNote()
    {
        QFETCH(QString, note);
        QFETCH(QString, expected);
        QCOMPARE(DataDocument::cleanNote(note), expected);
    }

    // Checks that each slot holds one entry, that notes are trimmed, and how a later answer treats
    // the note already stored.
    void writeEntryStoresOneEntryPerSlot()
    {
        const DataStore s = store();
        const QString day = QStringLiteral("2026-03-14");
        s.writeEntry(day, QStringLiteral("0230"), QStringLiteral("sommeil"), QStringLiteral("  nuit blanche \n"));
        s.writeEntry(day, QStringLiteral("0900"), QStringLiteral("sport"), std::nullopt);
        QJsonObject slots = readJson(m_dataPath)[QStringLiteral("days")][day].toObject();
        QCOMPARE(slots[QStringLiteral("0230")].toObject(), (QJsonObject{{"c", "sommeil"}, {"d", "nuit blanche"}}));
        QCOMPARE(slots[QStringLiteral("0900")].toObject(), (QJsonObject{{"c", "sport"}}));

        // A later answer without a note, or a blank one, keeps the slot's note.
        s.writeEntry(day, QStringLiteral("0230"), QStringLiteral("bio"), std::nullopt);
        s.writeEntry(day, QStringLiteral("0230"), QStringLiteral("manger"), QStringLiteral(" \n "));
        slots = readJson(m_dataPath)[QStringLiteral("days")][day].toObject();
        QCOMPARE(slots[QStringLiteral("0230")].toObject(), (QJsonObject{{"c", "manger"}, {"d", "nuit blanche"}}));

        // A new note replaces the old one.
        s.writeEntry(day, QStringLiteral("0230"), QStringLiteral("manger"), QStringLiteral("brunch"));
        slots = readJson(m_dataPath)[QStringLiteral("days")][day].toObject();
        QCOMPARE(slots[QStringLiteral("0230")].toObject(), (QJsonObject{{"c", "manger"}, {"d", "brunch"}}));
        // Rewriting slot 0230 three times still leaves only the two slots written.
        QCOMPARE(slots.size(), 2);
    }

    // The entry is rebuilt from the category and the kept note, so an unknown field such as "x" is
    // dropped.
    void writeEntryReplacesTheWholeOldEntry()
    {
        writeFile(m_dataPath, "{\"categories\":[],\"days\":{\"2026-01-02\":{\"0700\":{\"c\":\"old\",\"x\":1,\"d\":\"kept\"}}}}");
        store().writeEntry(QStringLiteral("2026-01-02"), QStringLiteral("0700"), QStringLiteral("new"), std::nullopt);
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-01-02")][QStringLiteral("0700")].toObject(),
                 (QJsonObject{{"c", "new"}, {"d", "kept"}}));
        QCOMPARE(doc[QStringLiteral("categories")].toArray(), QJsonArray()); // an empty list stays empty
    }

    // Unknown top-level members, a non-object value under "days", a day-level member that is not a
    // slot and unknown "meta" members all come through a write and a counter bump untouched.
    void writersKeepWhatTheyDoNotKnow()
    {
        writeFile(m_dataPath, "{\"days\":{\"2026-01-02\":{\"0700\":{\"c\":\"a\"},\"note\":\"day-level\"},\"bad\":5},\"future\":{\"x\":[1,2]},\"meta\":{\"popups\":{},\"sync\":\"v9\"}}");
        const DataStore s = store(false);
        s.writeEntry(QStringLiteral("2026-01-02"), QStringLiteral("0730"), QStringLiteral("b"), std::nullopt);
        s.bumpPopup(QStringLiteral("2026-01-02"), PanelEvent::Shown);
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("future")].toObject(), (QJsonObject{{"x", QJsonArray{1, 2}}}));
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("bad")].toInt(), 5);
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-01-02")][QStringLiteral("note")].toString(), QStringLiteral("day-level"));
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("sync")].toString(), QStringLiteral("v9"));
        // A document without categories gets the defaults, in the language of the start.
        QCOMPARE(doc[QStringLiteral("categories")].toArray(), categoriesJson(defaultCategories(false)));
    }

    // The answers are written out of order, yet keys come out sorted at every level and nested
    // with four-space indentation.
    void writtenFileIsSortedAndIndented()
    {
        const DataStore s = store();
        s.writeEntry(QStringLiteral("2026-03-15"), QStringLiteral("0700"), QStringLiteral("a"), std::nullopt);
        s.writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("2330"), QStringLiteral("a"), std::nullopt);
        s.writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("0000"), QStringLiteral("a"), std::nullopt);
        const QByteArray text = readFile(m_dataPath);
        QVERIFY(text.indexOf("\"categories\"") < text.indexOf("\"days\""));
        QVERIFY(text.indexOf("\"2026-03-14\"") < text.indexOf("\"2026-03-15\""));
        QVERIFY(text.indexOf("\"0000\"") < text.indexOf("\"2330\""));
        QVERIFY(text.contains("\n    \"days\": {\n"));
    }

    // Counts three panel showings, then checks what a bump does to counters that are not integers.
    void bumpPopupCounts()
    {
        const DataStore s = store();
        const QString day = QStringLiteral("2026-03-14");
        for (int i = 0; i < 3; ++i)
            s.bumpPopup(day, PanelEvent::Shown);
        QJsonObject doc = readJson(m_dataPath);
        // Unlike writeEntry, a bump on a missing file adds no categories.
        QCOMPARE(doc.keys(), QStringList{"meta"}); // no categories added
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("popups")][day].toObject(), (QJsonObject{{"shown", 3}}));

        // The string "7" and the fraction 2.5 are not counted on; their bumps give 1, while the
        // integer 4 goes to 5.
        writeFile(m_dataPath, "{\"meta\":{\"popups\":{\"2026-03-14\":{\"scored\":\"7\",\"ignored\":2.5,\"shown\":4}}}}");
        s.bumpPopup(day, PanelEvent::Scored);
        s.bumpPopup(day, PanelEvent::Ignored);
        s.bumpPopup(day, PanelEvent::Shown);
        doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("popups")][day].toObject(),
                 (QJsonObject{{"scored", 1}, {"ignored", 1}, {"shown", 5}}));
    }

    // An empty date makes the bump fail before any file is created.
    void bumpPopupWithoutASlotWritesNothing()
    {
        QVERIFY(!store().bumpPopup(QString(), PanelEvent::Shown));
        QVERIFY(!QFileInfo::exists(m_dataPath));
    }

    // Never an answer under "days": {"": {"": …}}.
    void writeEntryWithoutASlotWritesNothing_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("slot");
        QTest::newRow("no date") << "" << "0900";
        QTest::newRow("no slot") << "2026-03-14" << "";
        QTest::newRow("neither") << "" << "";
    }
    void writeEntryWithoutASlotWritesNothing()
    {
        QFETCH(QString, date);
        QFETCH(QString, slot);
        QVERIFY(!store().writeEntry(date, slot, QStringLiteral("sport"), std::nullopt));
        QVERIFY(!QFileInfo::exists(m_dataPath));
    }

    void loadCats_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<Category>>("expected");
        const QList<Category> defaults = defaultCategories(true);
        // "-" is a marker for "write no file" in loadCats below.
        QTest::newRow("missing file") << QByteArray("-") << defaults;
        QTest::newRow("not JSON") << QByteArray("nope") << defaults;
        QTest::newRow("no categories") << QByteArray("{}") << defaults;
        QTest::newRow("empty list") << QByteArray("{\"categories\":[]}") << defaults;
        QTest::newRow("not a list") << QByteArray("{\"categories\":{\"id\":\"a\"}}") << defaults;
        // One element that is not an object makes the whole list fall back to the defaults.
        QTest::newRow("an element not an object") << QByteArray("{\"categories\":[{\"id\":\"a\"},\"b\"]}") << defaults;
        QTest::newRow("archived ones are not offered")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#123456\",\"type\":\"P\",\"archived\":true},{\"id\":\"b\",\"name\":\"B\",\"color\":\"#654321\",\"type\":\"V\",\"archived\":false}]}")
            << QList<Category>{{"b", "B", "#654321", "V"}};
        // When every category is archived, the file's own list is returned, archived ones
        // included.
        QTest::newRow("every one archived: the file's own list")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#123456\",\"type\":\"P\",\"archived\":true},{\"id\":\"b\",\"archived\":true}]}")
            << QList<Category>{{"a", "A", "#123456", "P"}, {"b", "?", "#888888", "V"}};
        // Unknown fields are ignored; a missing name or a non-string id becomes "?", a missing or
        // null colour "#888888", a missing type "V".
        QTest::newRow("fallbacks")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#123456\",\"type\":\"P\",\"extra\":1},{\"id\":3,\"color\":null}]}")
            << QList<Category>{{"a", "A", "#123456", "P"}, {"?", "?", "#888888", "V"}};
    }
    void loadCats()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<Category>, expected);
        if (content != "-")
            writeFile(m_dataPath, content);
        QCOMPARE(store().loadCats(), expected);
        if (content != "-")
            QCOMPARE(readFile(m_dataPath), content); // reading never repairs the file
    }

    // Text that the in-place writer accepts is exactly what a full rewrite
    // of the document it holds would give; whatever the writer prints, it
    // accepts unless it holds a fraction or an escaped character.
    void canonicalTextIsWhatSerializeWrites()
    {
        Generator g;
        int accepted = 0;
        for (int i = 0; i < 400; ++i) {
            // When the drawn value is not an object, toObject() gives an empty one, so some rounds
            // check the text of an empty document.
            const QByteArray text = DataDocument::serialize(g.value(0).toObject());
            // Seven variants each alter the canonical text: the last byte removed, a line break
            // added, compact colons, three-space indentation, a space after an escape inside a
            // string, a different escape for the same text, and é escaped.
            QList<QByteArray> variants{text, text.left(text.size() - 1), text + "\n", QByteArray(text).replace(": ", ":"),
                                       QByteArray(text).replace("    ", "   "), QByteArray(text).replace("\\u0001", "\\u0001 "),
                                       QByteArray(text).replace("\\\\", "\\/"), QByteArray(text).replace("é", "\\u00e9")};
            for (const QByteArray &variant : variants) {
                if (!CanonicalText::isCanonical(variant))
                    continue;
                ++accepted;
                // Any text the checker accepts must print back unchanged from its parsed document,
                // so the fast path can never hold text a rewrite would print differently.
                QCOMPARE(DataDocument::serialize(QJsonDocument::fromJson(variant).object()), variant);
            }
            // Text counts as plain when it has no fraction and none of the listed escaped or raw
            // sequences; only plain text must be accepted as canonical.
            const bool plain = !text.contains('.') && !text.contains("\\ud") && !text.contains("\xef\xbf\xbf") && !text.contains("\xef\xb7\x90");
            if (plain)
                QVERIFY2(CanonicalText::isCanonical(text), text.constData());
        }
        // Makes sure the loop exercised the checker rather than skipping every variant.
        QVERIFY(accepted > 100);
    }

    // writeEntry, bumpPopup and the dashboard's changes write, in place, the
    // very bytes that applying them to the whole document and serialising it
    // gives.
    void inPlaceWritesMatchAFullRewrite()
    {
        // Runs 60 random documents through 12 random operations each, applying every operation
        // both to the file through the store and to `expected` in memory.
        Generator g;
        const DataStore s = store();
        int inPlace = 0;
        for (int round = 0; round < 60; ++round) {
            QJsonObject expected = g.dataDocument();
            writeFile(m_dataPath, DataDocument::serialize(expected));
            for (int step = 0; step < 12; ++step) {
                // Counts steps that start from canonical text, i.e. steps the in-place writer can
                // take.
                inPlace += CanonicalText::isCanonical(readFile(m_dataPath));
                switch (g.below(3)) {
                case 0: {
                    const QString date = g.date(), slot = g.slot(), cat = QStringLiteral("cat%1").arg(g.below(5));
                    const std::optional<QString> note = g.below(2) ? std::optional(g.text()) : std::nullopt;
                    // The in-memory model gets the French defaults, the same ones `store()`
                    // passes, for a document that has no categories.
                    DataDocument::putEntry(expected, date, slot, cat, note, defaultCategories(true));
                    QVERIFY(s.writeEntry(date, slot, cat, note));
                    break;
                }
                case 1: {
                    const QString date = g.date();
                    const PanelEvent event = g.below(2) ? PanelEvent::Shown : PanelEvent::Ignored;
                    DataDocument::bumpCounter(expected, date, event);
                    QVERIFY(s.bumpPopup(date, event));
                    break;
                }
                default: {
                    const QList<DocumentChanges::Change> changes = g.changes();
                    // The changes are applied to a copy, so a list that fails leaves `expected`,
                    // and must leave the file, as it was.
                    QJsonObject changed = expected;
                    const bool ok = DocumentChanges::apply(changed, changes).error.isEmpty();
                    if (ok)
                        expected = changed;
                    QCOMPARE(s.applyChanges(changes).error.isEmpty(), ok);
                }
                }
                // After every step the file must be byte for byte what serialising the model
                // gives.
                QCOMPARE(readFile(m_dataPath), DataDocument::serialize(expected));
            }
        }
        // More than half of the 720 steps, i.e. over 360, must have started from canonical text,
        // so the in-place path is the one mostly tested.
        QVERIFY2(inPlace > 60 * 12 / 2, qPrintable(QString::number(inPlace)));
    }

    // Keys outside the Basic Multilingual Plane sort differently as UTF-16
    // (a surrogate, 0xD800…) and as code points (after U+E000…U+FFFF). Set
    // such a key, then one of U+E000…U+FFFF, then the first again, at each
    // level a writer adds keys to: the file never holds a key twice, and
    // stays sorted the one way the in-place writer reads it.
    void keysOutsideTheBasicPlane_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("fullRewrite"); // a fraction in the file: every write parses and prints it whole
        // Six levels times two modes give twelve rows.
        for (const char *level : {"top level", "top level, one change list", "days", "a day", "meta.popups", "a setting's value"}) {
            QTest::addRow("%s, in place", level) << level << false;
            QTest::addRow("%s, after a full rewrite", level) << level << true;
        }
    }
    void keysOutsideTheBasicPlane()
    {
        QFETCH(QString, level);
        QFETCH(bool, fullRewrite);
        // U+10000 and U+E000: the lowest astral code point and the lowest private-use one, the
        // pair on which the two sort orders disagree.
        const QString astral = QString::fromUcs4(U"\U00010000"), privateUse = QString(QChar(0xE000));
        const DataStore s = store();
        // No legacy file exists, so this writes the default document and returns true, giving
        // every later write a file to work on.
        QVERIFY(s.ensureDataFile(m_legacyPath));
        const auto change = [](const QString &key, const QJsonValue &value) {
            DocumentChanges::Change c{};
            c.kind = DocumentChanges::Change::Kind::Setting;
            c.key = key;
            c.value = value;
            return c;
        };
        const auto setting = [&](const QString &key, const QJsonValue &value) { QVERIFY(s.applyChanges({change(key, value)}).written); };
        // `step` becomes the written value, so reading back shows which write won.
        const auto put = [&](const QString &key, int step) {
            if (level == "top level")
                setting(key, step);
            else if (level == "days")
                QVERIFY(s.writeEntry(key, QStringLiteral("0900"), QStringLiteral("cat%1").arg(step), std::nullopt));
            else if (level == "a day")
                QVERIFY(s.writeEntry(QStringLiteral("2026-03-01"), key, QStringLiteral("cat%1").arg(step), std::nullopt));
            else if (level == "meta.popups")
                QVERIFY(s.bumpPopup(key, PanelEvent::Shown));
            else // a value as the page sends it: parsed from text
                setting(QStringLiteral("s"), QJsonDocument::fromJson(QStringLiteral("{\"%1\": %2, \"%3\": 0}").arg(key).arg(step).arg(key == astral ? privateUse : astral).toUtf8()).object());
        };
        // Reads back what the file holds for `key` at the level under test.
        const auto held = [&](const QString &key) -> QJsonValue {
            const QJsonObject doc = readJson(m_dataPath);
            if (level.startsWith("top level"))
                return doc.value(key);
            if (level == "days")
                return doc["days"][key]["0900"]["c"];
            if (level == "a day")
                return doc["days"]["2026-03-01"][key]["c"];
            if (level == "meta.popups")
                return doc["meta"]["popups"][key]["shown"];
            return doc["s"][key];
        };

        if (level == "top level, one change list") {
            // `privateUse` is set first so the one change list below sets astral, then privateUse,
            // then astral again, all in a single apply.
            setting(privateUse, 0);
            if (fullRewrite)
                setting(QStringLiteral("x"), 0.5);
            QVERIFY(s.applyChanges({change(astral, 1), change(privateUse, 2), change(astral, 3)}).written);
        } else {
            put(astral, 1);
            put(privateUse, 2);
            if (fullRewrite)
                setting(QStringLiteral("x"), 0.5);
            put(astral, 3);
        }
        const QByteArray text = readFile(m_dataPath);
        // No key may appear twice, the file must be canonical only when no fraction forced full
        // rewrites, and in every case it must equal what a rewrite of its own content prints.
        QCOMPARE(duplicateKeys(text), QStringList());
        QCOMPARE(CanonicalText::isCanonical(text), !fullRewrite);
        QCOMPARE(DataDocument::serialize(QJsonDocument::fromJson(text).object()), text);
        // The value from the last write of the astral key: step 3 for settings, "cat3" for
        // answers, and for popups its second bump, giving 2.
        const QJsonValue last = level.startsWith("top level") || level == "a setting's value" ? QJsonValue(3)
                              : level == "meta.popups"                              ? QJsonValue(2)
                                                                                    : QJsonValue("cat3");
        QCOMPARE(held(astral), last);
        if (level != "a setting's value")
            QCOMPARE(held(privateUse), level == "meta.popups" ? QJsonValue(1) : level.startsWith("top level") ? QJsonValue(2) : QJsonValue("cat2"));
    }

    // Every folder and file that holds answers is the user's alone from the
    // moment it exists, whatever the umask.
    void filesArePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umaskValue");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 277 (takes owner write)") << 0277;
    }
    void filesArePrivateWhateverTheUmask()
    {
        QFETCH(int, umaskValue);
        // The case folder, parent of the "Quira" folder; the store creates both, since init left
        // the path nonexistent.
        const QString caseFolder = QFileInfo(QFileInfo(m_dataPath).absolutePath()).absolutePath();
        writeFile(m_legacyPath, "{\"days\":{}}");
        // The umask is process-wide; the scope guard restores it even when a QVERIFY returns early
        // from the block.
        const mode_t previous = ::umask(mode_t(umaskValue));
        {
            auto restoreUmask = qScopeGuard([previous] { ::umask(previous); });
            const DataStore s = store();
            // Each step below makes a different kind of file: the copied legacy file, an answer, a
            // backup, a kept-aside copy, a fresh default document and a set-aside unreadable file.
            QVERIFY(!s.ensureDataFile(m_legacyPath)); // the legacy file, copied
            QVERIFY(s.writeEntry(QStringLiteral("2026-03-01"), QStringLiteral("0900"), QStringLiteral("sport"), std::nullopt));
            QVERIFY(s.replaceDocument("{\"categories\":[],\"days\":{}}")); // a backup
            QVERIFY(s.keepAside("{}", QStringLiteral("conflit-compte")));
            QVERIFY(QFile::remove(m_dataPath));
            QVERIFY(s.ensureDataFile(QString())); // the default document
            // The broken file starts at 0644; it must be 0600 once the next write sets it aside.
            writeFileAs(m_dataPath, "{ broken", 0644);
            QVERIFY(s.writeEntry(QStringLiteral("2026-03-01"), QStringLiteral("0930"), QStringLiteral("sport"), std::nullopt)); // sets it aside
        }
        QCOMPARE(modeOf(caseFolder), 0700);
        QStringList held = privateModes(QFileInfo(m_dataPath).absolutePath());
        // Timestamps are replaced by "T" so the names compare across runs.
        held.replaceInStrings(QRegularExpression(QStringLiteral("[0-9]{8}-[0-9]{6}")), QStringLiteral("T"));
        held.sort();
        QCOMPARE(held, (QStringList{"conflit-compte-T.json", "data-T.json.gz", "data.json", "data.json.unreadable-T"}));
    }

    // At start, a folder and files left open by an earlier version are made
    // private; what is not the store's, and what a link points to, is not.
    void startMakesEarlierFilesPrivate()
    {
        const QString folder = QFileInfo(m_dataPath).absolutePath();
        const QString outside = m_tmp.filePath(QStringLiteral("outside-%1.json").arg(m_case));
        writeFileAs(outside, "{}", 0644);
        writeFileAs(m_dataPath, "{\"categories\":[],\"days\":{}}", 0644);
        writeFileAs(m_dataPath + ".unreadable-20260101-000000", "{", 0644);
        writeFileAs(folder + "/backups/data-20260101-000000.json.gz", "x", 0644);
        // A backups entry with another prefix and mode 0664, which must end private too.
        writeFileAs(folder + "/backups/autre-compte-20260101-000000.json", "{}", 0664);
        writeFileAs(folder + "/notes.txt", "mine", 0644);
        // A symbolic link with a backup-like name points outside; the outside file keeps 0644, so
        // the store must not change modes through links.
        QVERIFY(QFile::link(outside, folder + "/backups/data-20260102-000000.json"));
        // Loosen both folders before the start, so the checks below see the store tighten them.
        QVERIFY(QFile::setPermissions(folder + "/backups", QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));

        // The data file exists, so no default is written and the call returns false.
        QVERIFY(!store().ensureDataFile(m_legacyPath));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(folder + "/backups"), 0700);
        for (const QString &file : {m_dataPath, m_dataPath + ".unreadable-20260101-000000", folder + "/backups/data-20260101-000000.json.gz",
                                    folder + "/backups/autre-compte-20260101-000000.json"})
            QCOMPARE(modeOf(file), 0600);
        QCOMPARE(modeOf(outside), 0644);
        QCOMPARE(modeOf(folder + "/notes.txt"), 0644); // in a folder no one else can enter now
    }

    void replaceDocumentBacksUpFirst()
    {
        const DataStore s = store();
        // The first replacement has no earlier file to copy, so no backup is made.
        QVERIFY(s.replaceDocument("{\"n\":0}")); // no file yet: nothing to back up
        QCOMPARE(s.backups().list().size(), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(s.replaceDocument(QStringLiteral("{\"n\":%1}").arg(n).toUtf8()));
        QCOMPARE(readFile(m_dataPath), QByteArray("{\"n\":3}"));
        // Newest first, compressed, each listed with what it holds.
        const QList<Backups::Entry> kept = s.backups().list();
        QCOMPARE(kept.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(QRegularExpression(QStringLiteral("^data-\\d{8}-\\d{6}(-\\d{3})?\\.json\\.gz$")).match(kept[i].name).hasMatch(), qPrintable(kept[i].name));
            // The gzip header bytes show the copy is compressed.
            QCOMPARE(readFile(s.backupDirectory() + "/" + kept[i].name).left(2), QByteArray("\x1f\x8b"));
            QCOMPARE(s.backups().read(kept[i].name).value_or("?"), QStringLiteral("{\"n\":%1}").arg(2 - i).toUtf8());
            // Documents without "days" count zero answers.
            QCOMPARE(kept[i].answers, 0);
        }
    }

    void backupsListWhatTheyHold()
    {
        const DataStore s = store();
        // Three answers over two days with answers; the empty third day is not counted.
        const QByteArray week = "{\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"a\"},\"0730\":{\"c\":\"b\"}},\"2026-01-02\":{\"0700\":{\"c\":\"a\"}},\"2026-01-03\":{}}}";
        QVERIFY(s.backups().add(week, QDateTime::currentDateTime()));
        QVERIFY(s.backups().add("not json", QDateTime::currentDateTime()));
        // A copy left uncompressed by an earlier version.
        const QString legacy = QStringLiteral("data-%1.json").arg(QDateTime::currentDateTime().addSecs(-60).toString("yyyyMMdd-HHmmss"));
        writeFile(s.backupDirectory() + "/" + legacy, week);
        writeFile(s.backupDirectory() + "/notes.txt", "not a backup");
        const QList<Backups::Entry> kept = s.backups().list();
        // The uncompressed legacy copy is listed, notes.txt is not.
        QCOMPARE(kept.size(), 3);
        // Unparsable content lists -1 answers.
        QCOMPARE(kept[0].answers, -1);
        QCOMPARE(kept[1].answers, 3);
        QCOMPARE(kept[1].days, 2);
        // documentBytes is the size of the document, not of the compressed file.
        QCOMPARE(kept[1].documentBytes, week.size());
        QCOMPARE(kept[2].name, legacy);
        QCOMPARE(kept[2].answers, 3);
        QCOMPARE(s.backups().read(legacy).value_or("?"), week);

        // The next copy compresses the one left uncompressed.
        QVERIFY(s.backups().add("{}", QDateTime::currentDateTime()));
        QVERIFY(!QFile::exists(s.backupDirectory() + "/" + legacy));
        QCOMPARE(s.backups().read(legacy + ".gz").value_or("?"), week);
        QCOMPARE(s.backups().list().last().answers, 3);
        QVERIFY(QFile::exists(s.backupDirectory() + "/notes.txt"));
    }

    // Dashboard edits back up before the first edit of a burst; the panel's
    // answers never do.
    void editsBackUpOncePerBurst()
    {
        // The panel's answer and counter bump make no backup.
        const DataStore s = store();
        s.writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("0900"), QStringLiteral("sport"), std::nullopt);
        s.bumpPopup(QStringLiteral("2026-03-14"), PanelEvent::Shown);
        QCOMPARE(s.backups().list().size(), 0);
        const QByteArray before = readFile(m_dataPath);
        const auto clear = [&](const char *slot) {
            DocumentChanges::Change c{};
            c.kind = DocumentChanges::Change::Kind::Clear;
            c.date = QStringLiteral("2026-03-14");
            c.slot = QString::fromLatin1(slot);
            return s.applyChanges({c});
        };
        QVERIFY(clear("0900").written);
        // Clearing an empty slot still counts as written, and the second clear of the burst makes
        // no second backup.
        QVERIFY(clear("0930").written);
        QCOMPARE(s.backups().list().size(), 1);
        QCOMPARE(s.backups().read(s.backups().list().first().name).value_or("?"), before);

        // A burst ends with the gap: the next edit backs up again.
        const QString name = s.backups().list().first().name;
        // Renaming the backup to an eleven-minute-old stamp puts it outside the current burst, so
        // the next edit backs up again.
        const QString older = QStringLiteral("data-%1.json.gz").arg(QDateTime::currentDateTime().addSecs(-11 * 60).toString("yyyyMMdd-HHmmss"));
        QVERIFY(QDir(s.backupDirectory()).rename(name, older));
        s.writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("1000"), QStringLiteral("sport"), std::nullopt);
        QVERIFY(clear("1000").written);
        QCOMPARE(s.backups().list().size(), 2);
    }

    void restoreKeepsTheCurrentFile()
    {
        const DataStore s = store();
        const QByteArray older = "{\"categories\":[],\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"a\"}}},\"meta\":{\"popups\":{}}}";
        QVERIFY(s.replaceDocument(older));
        QVERIFY(s.replaceDocument("{\"categories\":[],\"days\":{},\"meta\":{\"popups\":{\"x\":{\"shown\":1}}}}"));
        const QByteArray current = readFile(m_dataPath);
        const QString name = s.backups().list().first().name;

        // A backup name that does not exist reports "cannot read" and leaves the current file
        // untouched.
        QVERIFY(s.restoreBackup(QStringLiteral("data-20000101-000000.json.gz")).contains("cannot read"));
        QCOMPARE(readFile(m_dataPath), current);
        // An empty string means the restore succeeded.
        QCOMPARE(s.restoreBackup(name), QString());
        QJsonObject expected = QJsonDocument::fromJson(older).object();
        // The restored document takes the backup's content but keeps the current popup counters
        // under "meta".
        expected.insert("meta", QJsonObject{{"popups", QJsonObject{{"x", QJsonObject{{"shown", 1}}}}}});
        QCOMPARE(readJson(m_dataPath), expected);
        // Before restoring, the current file is itself backed up, so the newest backup holds it.
        QCOMPARE(s.backups().read(s.backups().list().first().name).value_or("?"), current);
    }

    // Every shape is checked to the true end: a final line break, or digits
    // of another script, are refused.
    void shapesAreCheckedToTheEnd_data()
    {
        QTest::addColumn<QString>("change"); // JSON, with %1 for the value under test
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        const QString set = R"({"op": "set", "date": %1, "slot": "0900", "c": "a"})";
        const QString slot = R"({"op": "set", "date": "2026-03-01", "slot": %1, "c": "a"})";
        const QString color = R"({"op": "editCategory", "id": "a", "color": %1})";
        QTest::newRow("date") << set << "2026-03-01" << true;
        QTest::newRow("date, final line break") << set << "2026-03-01\n" << false;
        QTest::newRow("date, line break inside") << set << "2026-03-01\n2026" << false;
        QTest::newRow("date, Arabic-Indic digits") << set << "٢٠٢٦-03-01" << false;
        QTest::newRow("slot") << slot << "0900" << true;
        QTest::newRow("slot, final line break") << slot << "0900\n" << false;
        QTest::newRow("slot, final carriage return") << slot << "0900\r" << false;
        QTest::newRow("slot, Devanagari digit") << slot << "09००" << false;
        QTest::newRow("colour") << color << "#000000" << true;
        QTest::newRow("colour, final line break") << color << "#000000\n" << false;
    }
    void shapesAreCheckedToTheEnd()
    {
        QFETCH(QString, change);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        // Puts the value, in quotes, into the template and wraps the change in an array, the form
        // parse() takes.
        const QByteArray list = "[" + change.arg("\"" + value + "\"").toUtf8() + "]";
        const QJsonDocument parsed = QJsonDocument::fromJson(list);
        QVERIFY(parsed.isArray());
        const auto changes = DocumentChanges::parse(parsed.array());
        // parse() returns the change list only when every shape is valid.
        QCOMPARE(std::holds_alternative<QList<DocumentChanges::Change>>(changes), accepted);
    }

    void backupNamesAreCheckedToTheEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("copy");
        QTest::newRow("compressed") << "data-20260301-090000.json.gz" << true;
        // A same-second copy carries a three-digit sequence suffix and may be uncompressed.
        QTest::newRow("same second") << "data-20260301-090000-002.json" << true;
        QTest::newRow("final line break") << "data-20260301-090000.json.gz\n" << false;
        QTest::newRow("line break before the suffix") << "data-20260301-090000.json\n.gz" << false;
        QTest::newRow("Arabic-Indic digits") << "data-٢٠٢٦٠٣٠١-090000.json" << false;
    }
    void backupNamesAreCheckedToTheEnd()
    {
        QFETCH(QString, name);
        QFETCH(bool, copy);
        // isCopyName must reject a final line break, a line break inside, and non-ASCII digits.
        QCOMPARE(Backups::isCopyName(name), copy);
    }

    void stampedFileName_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("expected");
        // The name is prefix, date and time stamp, then suffix; when taken, "-2", "-3" and so on
        // are added, zero-padded to `digits`.
        QTest::newRow("free") << QStringList{} << 1 << "kept-20261212-071500.json";
        QTest::newRow("taken") << QStringList{"kept-20261212-071500.json"} << 1 << "kept-20261212-071500-2.json";
        QTest::newRow("taken twice") << QStringList{"kept-20261212-071500.json", "kept-20261212-071500-2.json"} << 1
                                     << "kept-20261212-071500-3.json";
        QTest::newRow("three digits") << QStringList{"kept-20261212-071500.json"} << 3 << "kept-20261212-071500-002.json";
    }
    void stampedFileName()
    {
        QFETCH(QStringList, taken);
        QFETCH(int, digits);
        QFETCH(QString, expected);
        const QDateTime at(QDate(2026, 12, 12), QTime(7, 15));
        // The predicate reports which candidate names are already taken.
        QCOMPARE(::stampedFileName("kept-", at, ".json", [&](const QString &name) { return taken.contains(name); }, digits), expected);
    }

    // A burst of whole-file replacements (a page saving in a loop, imports)
    // never pushes out the file as it stood before the burst.
    void aBurstKeepsTheStateBeforeIt()
    {
        const DataStore s = store();
        const QByteArray before = "{\"categories\":[],\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"before\"}}}}";
        // The first replacement has no file to copy, so the pre-burst state is first backed up by
        // the second call.
        QVERIFY(s.replaceDocument(before));
        for (int n = 1; n <= 40; ++n)
            QVERIFY(s.replaceDocument(QStringLiteral("{\"categories\":[],\"days\":{},\"n\":%1}").arg(n).toUtf8()));
        QStringList held;
        for (const Backups::Entry &e : s.backups().list())
            held << QString::fromUtf8(s.backups().read(e.name).value_or("?"));
        QVERIFY2(held.contains(QString::fromUtf8(before)), qPrintable(held.join('\n')));
        // The newest backup is the content before the last replacement, n = 39.
        QCOMPARE(held.first(), QStringLiteral("{\"categories\":[],\"days\":{},\"n\":39}"));
        // The copy of the pre-burst state plus the recentKept most recent copies.
        QCOMPARE(held.size(), 1 + Backups::recentKept);
    }

    // Copies taken at the given seconds after `start`, in that order, each
    // pruned as it comes: which are left.
    void burstRetention_data()
    {
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QList<int>>("kept"); // indexes into `seconds`
        // A budget too large to ever prune by size.
        const qint64 roomy = 1'000'000;
        QList<int> sameSecond(40, 0), withinAMinute, acrossTheHour;
        for (int i = 0; i < 40; ++i) {
            withinAMinute << i * 3 / 2;
            acrossTheHour << 3570 + i;
        }
        // With forty copies in one second, the first and the last six remain.
        QTest::newRow("forty in one second") << sameSecond << roomy << QList<int>{0, 34, 35, 36, 37, 38, 39};
        QTest::newRow("forty within a minute") << withinAMinute << roomy << QList<int>{0, 34, 35, 36, 37, 38, 39};
        // Earlier copies at 600 and 1200 seconds come first; the hour's first copy, at 600, stays
        // along with the last six, and the copy at 1200 and the first of the burst go.
        QTest::newRow("after earlier copies that hour") << (QList<int>{600, 1200} + withinAMinute.mid(0, 0) + QList<int>(40, 1800))
                                                      << roomy << QList<int>{0, 36, 37, 38, 39, 40, 41};
        // The copy at offset 30 lands on 10:00, the first of a new hour, so it stays with the
        // first one and the last six.
        QTest::newRow("across the hour: each hour's first") << acrossTheHour << roomy << QList<int>{0, 30, 34, 35, 36, 37, 38, 39};
        // A 3000-byte budget holds three 1000-byte copies.
        QTest::newRow("a budget for three") << sameSecond << qint64(3000) << QList<int>{0, 38, 39};
    }
    void burstRetention()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(qint64, budget);
        QFETCH(QList<int>, kept);
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        QList<Backups::Copy> copies;
        QList<int> index;
        for (int i = 0; i < seconds.size(); ++i) {
            const QDateTime now = start.addSecs(seconds[i]);
            copies.append({now, 1000});
            index.append(i);
            // toRemove returns indexes into `copies`; they are removed from the back so the
            // earlier indexes stay valid.
            const QList<qsizetype> removed = Backups::toRemove(copies, now, budget);
            for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
                copies.removeAt(*it);
                // `index` mirrors `copies`, recording which input each surviving copy came from.
                index.removeAt(*it);
            }
        }
        QCOMPARE(index, kept);
    }

    // Copies taken every `interval` for `steps` steps, pruned after each one
    // as the store does; then what is kept.
    void retention_data()
    {
        QTest::addColumn<int>("intervalMinutes");
        QTest::addColumn<int>("steps");
        QTest::addColumn<qint64>("copyBytes");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("minKept");
        QTest::addColumn<int>("maxKept");
        QTest::addColumn<int>("minOldestDays"); // how far back history reaches
        const qint64 roomy = 1'000'000'000;
        QTest::newRow("every minute for a day") << 1 << 24 * 60 << qint64(1000) << roomy << 28 << 30 << 0;
        // 15 minutes for 90 days is 8640 copies, pruned after each one.
        QTest::newRow("every 15 minutes for three months") << 15 << 90 * 96 << qint64(1000) << roomy << 80 << 100 << 85;
        QTest::newRow("twice a day for two years") << 12 * 60 << 2 * 730 << qint64(1000) << roomy << 75 << 90 << 357;
        QTest::newRow("every half hour for a year, tight budget") << 30 << 365 * 48 << qint64(1000) << qint64(90'000) << 80 << 90 << 357;
        QTest::newRow("budget for ten copies") << 60 << 120 * 24 << qint64(1000) << qint64(10'000) << 10 << 10 << 60;
    }

    void retention()
    {
        QFETCH(int, intervalMinutes);
        QFETCH(int, steps);
        QFETCH(qint64, copyBytes);
        QFETCH(qint64, budget);
        QList<Backups::Copy> copies;
        QDateTime now(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < steps; ++i) {
            // Each copy is stamped at the current simulated time, so the newest is always taken
            // exactly at `now`.
            now = now.addSecs(intervalMinutes * 60);
            copies.append({now, copyBytes});
            const QList<qsizetype> removed = Backups::toRemove(copies, now, budget);
            for (auto it = removed.crbegin(); it != removed.crend(); ++it)
                copies.removeAt(*it);
        }
        QFETCH(int, minKept);
        QFETCH(int, maxKept);
        QFETCH(int, minOldestDays);
        // The number of copies kept must fall within the row's range.
        QVERIFY2(copies.size() >= minKept && copies.size() <= maxKept, qPrintable(QString::number(copies.size())));
        qint64 total = 0;
        int lastHour = 0;
        QSet<qint64> periods; // at most one copy per hour, day or week past the last hour
        for (const Backups::Copy &c : copies) {
            total += c.storedBytes;
            const qint64 age = c.taken.secsTo(now);
            // Nothing a year old or older is kept.
            QVERIFY(age < 365 * 86400);
            const qint64 day = c.taken.date().toJulianDay();
            // Buckets by age: the last hour is free, within 48 hours one per clock hour, within 31
            // days one per calendar day, older ones one per seven-day block of the Julian day; the
            // offsets keep the buckets of different bands from colliding.
            const qint64 period = age < 3600 ? -1
                : age < 48 * 3600            ? c.taken.toSecsSinceEpoch() / 3600
                : age < 31 * 86400           ? 1'000'000'000 + day
                                             : 2'000'000'000 + day / 7;
            if (period < 0)
                ++lastHour;
            else
                QVERIFY2(!periods.contains(period), qPrintable(c.taken.toString(Qt::ISODate)));
            periods.insert(period);
        }
        QVERIFY(lastHour <= Backups::recentKept);
        QVERIFY(total <= budget);
        // The copy just taken is never pruned.
        QCOMPARE(copies.last().taken, now); // the newest stays
        // History must reach back at least the row's number of days.
        QVERIFY2(copies.first().taken.daysTo(now) >= minOldestDays, qPrintable(copies.first().taken.toString(Qt::ISODate)));
    }
};

// Runs the suite with a QCoreApplication, no GUI; the moc include is needed because the QObject
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
