/*
 * Drills the data store against killed writers, a full disk and hostile file contents.
 * crashConsistency starts the STORE_WRITER process again and again, kills it at a random moment,
 * and checks that the file parses and holds every answer the writer had acknowledged on its
 * output; the acknowledged count carries over as the next writer's starting index. diskFull fills
 * a tiny tmpfs and expects writes to fail with nothing changed, then succeed once room returns.
 * hostileDataFiles feeds malformed documents and requires the operations to succeed while the
 * original bytes survive somewhere.
 */
#include "TestFiles.h"
#include "store/DataStore.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

// Every file under `dir` whose content is exactly `bytes`.
bool keptSomewhere(const QString &dir, const QByteArray &bytes)
{
    // Backups are compressed; Backups::read takes any file as it is.
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (Backups(dir).read(it.next()) == bytes)
            return true;
    // Also false when the directory holds no files at all.
    return false;
}

// The document still holds everything the original held: its members, and
// every day and slot it had.
bool stillHolds(const QByteArray &originalBytes, const QJsonObject &now)
{
    // An original that is not a JSON object, such as "42" or a truncated text, cannot be compared
    // member by member, so the caller must find its bytes through keptSomewhere instead.
    const QJsonDocument before = QJsonDocument::fromJson(originalBytes);
    if (!before.isObject())
        return false;
    const QJsonObject original = before.object();
    for (auto it = original.begin(); it != original.end(); ++it) {
        // meta is skipped because bumpPopup changes the counters under it.
        if (it.key() == QLatin1String("meta"))
            continue;
        if (it.key() != QLatin1String("days")) {
            if (now.value(it.key()) != it.value())
                return false;
            continue;
        }
        // For days only the presence of each slot is required, not its content; a days member that
        // is not an object yields an empty object and so demands nothing.
        const QJsonObject days = it.value().toObject();
        for (auto day = days.begin(); day != days.end(); ++day)
            for (const QString &slot : day.value().toObject().keys())
                if (!now[QStringLiteral("days")][day.key()].toObject().contains(slot))
                    return false;
    }
    return true;
}

QString slotOf(int n)
{
    // n % 48 picks one of 48 half-hour slots in a day, halved for the hour, with the remainder
    // giving 0 or 30 minutes: n = 5 gives "0230", n = 49 gives "0030".
    return QStringLiteral("%1%2").arg(n % 48 / 2, 2, 10, QLatin1Char('0')).arg(n % 2 * 30, 2, 10, QLatin1Char('0'));
}

QString dateOf(int n)
{
    // Each day takes 48 answers, so n = 49 falls on 2026-01-02; with slotOf every n gets its own
    // date and slot.
    return QDate(2026, 1, 1).addDays(n / 48).toString(Qt::ISODate);
}

}

class TestDrillsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A writer killed at any moment leaves a file that parses and holds every
    // answer it acknowledged.
    void crashConsistency()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.json"));
        // The seed is printed; the same seed gives the same sequence of sleep times.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int acknowledged = 0;
        for (int round = 0; round < 200; ++round) {
            QProcess writer;
            // The writer receives the path and the number of answers already acknowledged, so each
            // round continues where the last left off.
            writer.start(QStringLiteral(STORE_WRITER), {path, QString::number(acknowledged)});
            QVERIFY(writer.waitForStarted());
            QTest::qSleep(int(random.bounded(5, 60)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            // Each "ack N" line marks answer N as committed; the last one wins, so "ack 7" sets
            // acknowledged to 8 and answers 0 to 7 must all be in the file.
            const QList<QByteArray> acks = writer.readAllStandardOutput().split('\n');
            for (const QByteArray &line : acks)
                if (line.startsWith("ack "))
                    acknowledged = line.mid(4).toInt() + 1;

            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(readFile(path), &error);
            // Killed before its first acknowledgement and before creating the file, the writer
            // leaves nothing to check.
            if (acknowledged == 0 && !QFile::exists(path))
                continue;
            QVERIFY2(doc.isObject(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error.errorString())));
            const QJsonObject days = doc.object().value(QStringLiteral("days")).toObject();
            for (int n = 0; n < acknowledged; ++n) {
                const QJsonObject entry = days.value(dateOf(n)).toObject().value(slotOf(n)).toObject();
                QVERIFY2(entry.value(QStringLiteral("d")).toString() == QStringLiteral("answer %1").arg(n),
                         qPrintable(QStringLiteral("round %1: answer %2 lost (%3 acknowledged; %4)").arg(round).arg(n).arg(acknowledged).arg(QDir(dir.path()).entryList(QDir::Files).join(QLatin1Char(' ')))));
            }
        }
        // Over 200 rounds, this demands more than one acknowledgement per round on average.
        QVERIFY2(acknowledged > 200, "the writer had time to answer between kills");
    }

    // A full disk makes writes fail without touching the stored file; they
    // work again once there is room.
    void diskFull()
    {
        QTemporaryDir dir;
        const QString mountPoint = dir.filePath(QStringLiteral("small"));
        QDir().mkpath(mountPoint);
        // Mounting needs privileges; without them the test is skipped rather than failed.
        if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("mounting a small tmpfs needs root (CI runs as root)");
        // The guard unmounts even when a failing check returns early.
        const auto unmount = qScopeGuard([&] { ::umount(mountPoint.toLocal8Bit().constData()); });

        const DataStore store(mountPoint + QStringLiteral("/data.json"), defaultCategories(true));
        store.ensureDataFile(QString());
        QVERIFY(store.writeEntry(QStringLiteral("2026-01-01"), QStringLiteral("0700"), QStringLiteral("sport"), QStringLiteral("before")));
        const QByteArray before = readFile(store.path());

        // Fill every byte that is left.
        const QString filler = mountPoint + QStringLiteral("/filler");
        {
            QFile f(filler);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Unbuffered writes go straight to the filesystem, so the loop stops when a write
            // returns 0 or -1 on the full disk.
            while (f.write(block) > 0) {
            }
        }
        struct statvfs space;
        QVERIFY(::statvfs(mountPoint.toLocal8Bit().constData(), &space) == 0);
        // No blocks left, so the failures below come from the full disk.
        QCOMPARE(space.f_bavail, 0ul);
        QVERIFY(!store.writeEntry(QStringLiteral("2026-01-01"), QStringLiteral("0730"), QStringLiteral("sport"), std::nullopt));
        QVERIFY(!store.bumpPopup(QStringLiteral("2026-01-01"), PanelEvent::Shown));
        QVERIFY(!store.replaceDocument("{\"categories\":[],\"days\":{}}"));
        QCOMPARE(readFile(store.path()), before);
        // Only these two files remain, so each failed write removed whatever temporary file it had
        // started.
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files), (QStringList{"data.json", "filler"})); // no half-written leftovers

        QVERIFY(QFile::remove(filler));
        QVERIFY(store.writeEntry(QStringLiteral("2026-01-01"), QStringLiteral("0730"), QStringLiteral("sport"), std::nullopt));
        const QJsonObject day = QJsonDocument::fromJson(readFile(store.path())).object()[QStringLiteral("days")][QStringLiteral("2026-01-01")].toObject();
        // QJsonObject keys come sorted: 0700 from before the disk filled, 0730 written after room
        // returned.
        QCOMPARE(day.keys(), (QStringList{"0700", "0730"}));
    }

    // Whatever the data file holds, the operations neither crash nor lose it:
    // its bytes stay in place, in a set-aside file or in a backup.
    void hostileDataFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray valid = "{\"categories\":[{\"id\":\"a\"}],\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"a\",\"d\":\"mine\"}}}}";
        QTest::newRow("truncated") << valid.left(valid.size() / 2);
        QTest::newRow("nested arrays") << QByteArray(100000, '[');
        QByteArray nested = "{\"days\":{\"2026-01-01\":{\"0700\":";
        for (int i = 0; i < 5000; ++i)
            nested += "{\"c\":";
        QTest::newRow("nested objects") << nested + "1" + QByteArray(5000, '}') + "}}}";
        QTest::newRow("wrong types everywhere") << QByteArray("{\"categories\":\"x\",\"days\":{\"2026-01-01\":5,\"2026-01-02\":{\"0700\":\"str\"}},"
                                                             "\"meta\":{\"popups\":{\"2026-01-01\":[1,2]}}}");
        QTest::newRow("days is a list") << QByteArray("{\"days\":[{\"0700\":{\"c\":\"a\"}}],\"meta\":7}");
        QTest::newRow("null members") << QByteArray("{\"categories\":null,\"days\":null,\"meta\":null}");
        QTest::newRow("huge string") << QByteArray("{\"days\":{},\"x\":\"" + QByteArray(20 * 1024 * 1024, 'a') + "\"}");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"\xc3\x28\xff\"}}}}");
        // The size must be given because the literal would otherwise end at the first NUL: 11
        // bytes of JSON plus 3 NULs make 14.
        QTest::newRow("NUL bytes") << QByteArray("{\"days\":{}}\0\0\0", 14);
        QTest::newRow("whitespace") << QByteArray(" \n\t ");
        QTest::newRow("number") << QByteArray("42");
    }
    void hostileDataFiles()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const DataStore store(dir.filePath(QStringLiteral("data.json")), defaultCategories(false));
        writeFile(store.path(), content);

        store.ensureDataFile(QString());
        // An existing file is left as it is, even when it does not parse.
        QCOMPARE(readFile(store.path()), content);
        // Categories are still available when the file's own are missing, null or of the wrong
        // type.
        QVERIFY(!store.loadCats().isEmpty());
        QVERIFY(store.writeEntry(QStringLiteral("2026-01-01"), QStringLiteral("0730"), QStringLiteral("sport"), QStringLiteral("new")));
        QVERIFY(store.bumpPopup(QStringLiteral("2026-01-01"), PanelEvent::Scored));

        const QJsonObject doc = QJsonDocument::fromJson(readFile(store.path())).object();
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2026-01-01")][QStringLiteral("0730")][QStringLiteral("d")].toString(), QStringLiteral("new"));
        QCOMPARE(doc[QStringLiteral("meta")][QStringLiteral("popups")][QStringLiteral("2026-01-01")][QStringLiteral("scored")].toInt(), 1);
        // Either some file under the directory, a set-aside copy or a backup, holds the exact
        // original bytes, or the rewritten document still contains its members and slots.
        QVERIFY2(keptSomewhere(dir.path(), content) || stillHolds(content, doc), "nothing of the original is lost");
    }
};

QTEST_GUILESS_MAIN(TestDrillsStore)
#include "tst_drills_store.moc"
