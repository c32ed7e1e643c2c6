#include "TestFiles.h"
#include "DataDocument.h"
#include "DataStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QJsonArray categoriesJson(const QList<Category> &cats)
{
    return DataDocument::defaultDocument(cats).value(QStringLiteral("categories")).toArray();
}

}

class TestStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dataPath;
    QString m_legacyPath;
    int m_case = 0;

    DataStore store(bool francais = true) const { return DataStore(m_dataPath, defaultCategories(francais)); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // A data directory that does not exist yet, as at first launch.
        m_dataPath = m_tmp.filePath(QStringLiteral("case%1/Quira/data.json").arg(++m_case));
        m_legacyPath = m_tmp.filePath(QStringLiteral("legacy/data.json"));
        QFile::remove(m_legacyPath);
    }

    void defaultCategoriesFollowTheLanguage()
    {
        const QList<Category> fr = defaultCategories(true), en = defaultCategories(false);
        QCOMPARE(fr.size(), 11);
        QCOMPARE(en.size(), 11);
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(fr[i][QStringLiteral("color")], en[i][QStringLiteral("color")]);
            QCOMPARE(fr[i][QStringLiteral("type")], en[i][QStringLiteral("type")]);
            QCOMPARE(fr[i].keys(), (QStringList{"color", "id", "name", "type"}));
        }
        QCOMPARE(fr[0][QStringLiteral("id")], QStringLiteral("trav-deliv"));
        QCOMPARE(fr[0][QStringLiteral("name")], QStringLiteral("Travail (Délivrabilité)"));
        QCOMPARE(en[8][QStringLiteral("name")], QStringLiteral("Movies / entertainment"));
        QCOMPARE(fr[10][QStringLiteral("name")], QStringLiteral("Impératif biologique"));
        QCOMPARE(en[5][QStringLiteral("color")], QStringLiteral("#eda100"));
        QCOMPARE(en[5][QStringLiteral("type")], QStringLiteral("P"));
    }

    void ensureDataFileCreatesTheDefaultDocument_data()
    {
        QTest::addColumn<bool>("francais");
        QTest::newRow("french") << true;
        QTest::newRow("english") << false;
    }
    void ensureDataFileCreatesTheDefaultDocument()
    {
        QFETCH(bool, francais);
        store(francais).ensureDataFile(m_legacyPath);
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc.keys(), (QStringList{"categories", "days"}));
        QCOMPARE(doc.value(QStringLiteral("categories")).toArray(), categoriesJson(defaultCategories(francais)));
        QCOMPARE(doc.value(QStringLiteral("days")).toObject(), QJsonObject());
    }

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
    void writeEntrySetsAsideAnUnreadableFile()
    {
        QFETCH(QByteArray, content);
        writeFile(m_dataPath, content);
        QVERIFY(store().writeEntry(QStringLiteral("2026-03-14"), QStringLiteral("0900"), QStringLiteral("sport"), std::nullopt));

        const QStringList aside = QFileInfo(m_dataPath).dir().entryList({QStringLiteral("data.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^data\\.json\\.unreadable-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch());
        QCOMPARE(readFile(QFileInfo(m_dataPath).dir().filePath(aside[0])), content);

        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc.value(QStringLiteral("categories")).toArray(), categoriesJson(defaultCategories(true)));
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-03-14")][QStringLiteral("0900")][QStringLiteral("c")].toString(), QStringLiteral("sport"));
    }

    void cleanNote_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("expected");
        const QString a130(130, QLatin1Char('a'));
        const QString eAccent = QStringLiteral("e\u0301");          // e + combining acute: one character
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // 🇫🇷: one character
        QString accents, flags;
        for (int i = 0; i < 125; ++i) {
            accents += eAccent;
            flags += flag;
        }
        QTest::newRow("trimmed") << QStringLiteral("  \n\tcode review \r\n ") << QStringLiteral("code review");
        QTest::newRow("blank") << QStringLiteral(" \n \t ") << QString();
        QTest::newRow("130 characters") << a130 << a130.left(120);
        QTest::newRow("combining accents") << accents << accents.left(240);
        QTest::newRow("flags") << flags << flags.left(480);
        QTest::newRow("120 exactly") << a130.left(120) << a130.left(120);
    }
    void cleanNote()
    {
        QFETCH(QString, note);
        QFETCH(QString, expected);
        QCOMPARE(DataDocument::cleanNote(note), expected);
    }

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
        QCOMPARE(slots.size(), 2);
    }

    void writeEntryReplacesTheWholeOldEntry()
    {
        writeFile(m_dataPath, "{\"categories\":[],\"days\":{\"2026-01-02\":{\"0700\":{\"c\":\"old\",\"x\":1,\"d\":\"kept\"}}}}");
        store().writeEntry(QStringLiteral("2026-01-02"), QStringLiteral("0700"), QStringLiteral("new"), std::nullopt);
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-01-02")][QStringLiteral("0700")].toObject(),
                 (QJsonObject{{"c", "new"}, {"d", "kept"}}));
        QCOMPARE(doc[QStringLiteral("categories")].toArray(), QJsonArray()); // an empty list stays empty
    }

    void writersKeepWhatTheyDoNotKnow()
    {
        writeFile(m_dataPath, "{\"days\":{\"2026-01-02\":{\"0700\":{\"c\":\"a\"},\"note\":\"day-level\"},\"bad\":5},\"future\":{\"x\":[1,2]},\"meta\":{\"popups\":{},\"sync\":\"v9\"}}");
        const DataStore s = store(false);
        s.writeEntry(QStringLiteral("2026-01-02"), QStringLiteral("0730"), QStringLiteral("b"), std::nullopt);
        s.bumpPopup(QStringLiteral("2026-01-02"), QStringLiteral("shown"));
        const QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("future")].toObject(), (QJsonObject{{"x", QJsonArray{1, 2}}}));
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("bad")].toInt(), 5);
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-01-02")][QStringLiteral("note")].toString(), QStringLiteral("day-level"));
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("sync")].toString(), QStringLiteral("v9"));
        // A document without categories gets the defaults, in the language of the start.
        QCOMPARE(doc[QStringLiteral("categories")].toArray(), categoriesJson(defaultCategories(false)));
    }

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

    void bumpPopupCounts()
    {
        const DataStore s = store();
        const QString day = QStringLiteral("2026-03-14");
        for (int i = 0; i < 3; ++i)
            s.bumpPopup(day, QStringLiteral("shown"));
        QJsonObject doc = readJson(m_dataPath);
        QCOMPARE(doc.keys(), QStringList{"meta"}); // no categories added
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("popups")][day].toObject(), (QJsonObject{{"shown", 3}}));

        writeFile(m_dataPath, "{\"meta\":{\"popups\":{\"2026-03-14\":{\"scored\":\"7\",\"ignored\":2.5,\"shown\":4}}}}");
        s.bumpPopup(day, QStringLiteral("scored"));
        s.bumpPopup(day, QStringLiteral("ignored"));
        s.bumpPopup(day, QStringLiteral("shown"));
        doc = readJson(m_dataPath);
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("popups")][day].toObject(),
                 (QJsonObject{{"scored", 1}, {"ignored", 1}, {"shown", 5}}));
    }

    void bumpPopupWithoutASlotWritesNothing()
    {
        QVERIFY(!store().bumpPopup(QString(), QStringLiteral("shown")));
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
        QTest::newRow("missing file") << QByteArray("-") << defaults;
        QTest::newRow("not JSON") << QByteArray("nope") << defaults;
        QTest::newRow("no categories") << QByteArray("{}") << defaults;
        QTest::newRow("empty list") << QByteArray("{\"categories\":[]}") << defaults;
        QTest::newRow("not a list") << QByteArray("{\"categories\":{\"id\":\"a\"}}") << defaults;
        QTest::newRow("an element not an object") << QByteArray("{\"categories\":[{\"id\":\"a\"},\"b\"]}") << defaults;
        QTest::newRow("fallbacks")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#123456\",\"type\":\"P\",\"extra\":1},{\"id\":3,\"color\":null}]}")
            << QList<Category>{{{"id", "a"}, {"name", "A"}, {"color", "#123456"}, {"type", "P"}},
                               {{"id", "?"}, {"name", "?"}, {"color", "#888888"}, {"type", "V"}}};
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

    void replaceDocumentKeepsRollingBackups()
    {
        const DataStore s = store();
        QVERIFY(s.replaceDocument("{\"n\":0}")); // no file yet: nothing to back up
        QDir backups(s.backupDirectory());
        QCOMPARE(backups.entryList(QDir::Files).size(), 0);

        for (int n = 1; n <= DataStore::backupsKept + 5; ++n)
            QVERIFY(s.replaceDocument(QStringLiteral("{\"n\":%1}").arg(n).toUtf8()));
        QCOMPARE(readFile(m_dataPath), QByteArray("{\"n\":35}"));
        QStringList names = backups.entryList(QDir::Files);
        QCOMPARE(names.size(), DataStore::backupsKept);
        // The newest 30 previous versions survive: 5 to 34.
        QSet<QByteArray> contents;
        for (const QString &name : names)
            contents.insert(readFile(backups.filePath(name)));
        for (int n = 5; n <= 34; ++n)
            QVERIFY2(contents.contains(QStringLiteral("{\"n\":%1}").arg(n).toUtf8()), qPrintable(QString::number(n)));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
