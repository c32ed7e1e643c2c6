/*
 * Tests the application layer from two sides. Some tests call its pure functions in-process:
 * language choice, locale parsing, command-line mode selection and reading settings from the
 * environment. Others start the real binary as a child process to check --test-write and --restore
 * end to end. Each child gets its data folder through QUIRA_DIR, and the test then inspects the
 * files, exit code and output. The restore tests prepare a DataStore with one backup beforehand,
 * so they can prove that a refused restore leaves both the data file and the backup count
 * untouched.
 */
#include "TestFiles.h"
#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Globals.h"
#include "platform/Language.h"
#include "platform/SystemLanguages.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// A gzip file of about a kibibyte per mebibyte it inflates to: one
// compressed mebibyte of zeros, flushed to a byte boundary, repeated.
QByteArray gzipOfZeros(qint64 mebibytes)
{
    // Raw deflate (negative window bits) is used, so no zlib header or trailer ends up inside the
    // gzip stream.
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for one mebibyte; the 64 spare bytes leave room for the
    // flush marker.
    QByteArray segment(qsizetype(deflateBound(&stream, uLong(zeros.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(segment.data());
    stream.avail_out = uInt(segment.size());
    // Z_FULL_FLUSH ends the output on a byte boundary without a final block and resets the
    // compressor's history. That makes each copy of `segment` decode the same way wherever it is
    // placed.
    deflate(&stream, Z_FULL_FLUSH);
    segment.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);

    QByteArray out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    // The CRC of one mebibyte of zeros is computed once; crc32_combine then extends the running
    // CRC by one such mebibyte per copy, without touching the data again.
    const uLong oneCrc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()));
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 i = 0; i < mebibytes; ++i) {
        out += segment;
        crc = crc32_combine(crc, oneCrc, zeros.size());
    }
    // The empty final block closes the deflate stream that the repeated, non-final segments left
    // open.
    out += QByteArray("\x03\x00", 2); // the final block, empty
    // The gzip trailer stores the inflated size modulo 2^32. For 2048 mebibytes that is 2^31,
    // which still fits.
    const quint32 size = quint32(mebibytes << 20);
    // The trailer is the CRC and then the size, each written least significant byte first.
    for (const quint32 word : {quint32(crc), size}) {
        for (int shift = 0; shift < 32; shift += 8)
            out += char((word >> shift) & 0xff);
    }
    return out;
}

}

class TestApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows show that an unrecognised stored value such as "FR" or "EN" falls back to the system's
    // languages, as "auto" does. With no system language at all, the result is French.
    void estFrancais_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<bool>("french");
        const QStringList frFirst{"fr-FR", "en-US"}, enFirst{"en-US", "fr-FR"};
        QTest::newRow("auto, French system") << "auto" << frFirst << true;
        QTest::newRow("auto, English system") << "auto" << enFirst << false;
        QTest::newRow("auto, no system language") << "auto" << QStringList() << true;
        QTest::newRow("nothing stored, French system") << "" << frFirst << true;
        QTest::newRow("fr, English system") << "fr" << enFirst << true;
        QTest::newRow("en, French system") << "en" << frFirst << false;
        QTest::newRow("FR is not fr") << "FR" << enFirst << false;
        QTest::newRow("EN is not en") << "EN" << frFirst << true;
        // Only the language part before the dash counts, in any case: "FR-be" is French and
        // "en-FR" is not.
        QTest::newRow("fr-CA") << "auto" << QStringList{"fr-CA"} << true;
        QTest::newRow("FR-be") << "auto" << QStringList{"FR-be"} << true;
        QTest::newRow("en-FR") << "auto" << QStringList{"en-FR"} << false;
        QTest::newRow("de-DE") << "auto" << QStringList{"de-DE"} << false;
    }
    void estFrancais()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, system);
        QFETCH(bool, french);
        QCOMPARE(::estFrancais(stored, system), french);
    }

    void systemLanguages_data()
    {
        // Each entry is split at its first '=' into a variable name and its value.
        QTest::addColumn<QStringList>("variables"); // NAME=value…
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("nothing set") << QStringList() << QStringList();
        QTest::newRow("LANG") << QStringList{"LANG=fr_FR.UTF-8"} << QStringList{"fr-FR"};
        // Precedence shown here is LC_ALL over LC_MESSAGES over LANG. The list in LANGUAGE comes
        // first, with the locale's language appended after it.
        QTest::newRow("LC_ALL wins") << QStringList{"LANG=fr_FR.UTF-8", "LC_ALL=en_GB.UTF-8"} << QStringList{"en-GB"};
        QTest::newRow("LC_MESSAGES before LANG") << QStringList{"LANG=en_US.UTF-8", "LC_MESSAGES=fr_BE@euro"} << QStringList{"fr-BE"};
        QTest::newRow("LANGUAGE list first") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=fr:de_DE"} << QStringList{"fr", "de-DE", "en-US"};
        // The C and POSIX locales give "en" and override LANGUAGE, as the "C" row shows.
        QTest::newRow("C") << QStringList{"LANG=C", "LANGUAGE=fr"} << QStringList{"en"};
        QTest::newRow("C.UTF-8") << QStringList{"LC_ALL=C.UTF-8"} << QStringList{"en"};
        QTest::newRow("POSIX") << QStringList{"LANG=POSIX"} << QStringList{"en"};
    }
    void systemLanguages()
    {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, languages);
        QProcessEnvironment env;
        for (const QString &v : variables)
            env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
        QCOMPARE(::systemLanguages(env), languages);
    }

    void changerLangueStoresTheChoice()
    {
        // The test environment's system language is French.
        const Globals g = Globals::fromEnvironment(QProcessEnvironment::systemEnvironment(), QDir::currentPath());
        AppDelegate delegate(g);
        QCOMPARE(languePref(), QStringLiteral("auto"));
        QVERIFY(::estFrancais());

        delegate.tray().changerLangue(QStringLiteral("en"));
        QCOMPARE(languePref(), QStringLiteral("en"));
        QCOMPARE(L(QStringLiteral("Ignorer"), QStringLiteral("Skip")), QStringLiteral("Skip"));

        // A null variant and a non-string variant are ignored, leaving the stored "en" in place.
        delegate.tray().changerLangue(QVariant());   // no represented object
        delegate.tray().changerLangue(QVariant(42)); // not a string
        QCOMPARE(languePref(), QStringLiteral("en"));

        delegate.tray().changerLangue(QStringLiteral("auto"));
        // Going back to "auto" follows the French system language again, so L() returns its French
        // argument.
        QCOMPARE(L(QStringLiteral("Ignorer"), QStringLiteral("Skip")), QStringLiteral("Ignorer"));
    }

    void chooseMode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("file");
        // Modes are compared as ints because the data columns are ints.
        const int normal = int(Mode::Normal), write = int(Mode::TestWrite), sync = int(Mode::TestSync), pull = int(Mode::TestPull),
                  restore = int(Mode::Restore);
        QTest::newRow("nothing") << QStringList{"quira"} << normal << "" << "" << "" << "";
        QTest::newRow("unknown options") << QStringList{"quira", "-psn_0_1", "--verbose"} << normal << "" << "" << "" << "";
        QTest::newRow("test-write") << QStringList{"quira", "x", "--test-write", "y"} << write << "" << "" << "" << "";
        QTest::newRow("test-sync") << QStringList{"quira", "--test-sync", "a@b.c", "pw"} << sync << "a@b.c" << "pw" << "" << "";
        // An option lacking its arguments does not count. The rows below show that a later or
        // lower-ranked complete option then wins. The ranking is test-sync over test-pull over
        // test-write, and any of them over restore or an action.
        QTest::newRow("test-sync lacks an argument") << QStringList{"quira", "--test-sync", "a@b.c"} << normal << "" << "" << "" << "";
        QTest::newRow("test-sync beats test-write") << QStringList{"quira", "--test-write", "--test-sync", "a", "p"} << sync << "a" << "p" << "" << "";
        QTest::newRow("test-sync beats test-pull") << QStringList{"quira", "--test-pull", "a", "p", "--test-sync", "b", "q"} << sync << "b" << "q" << "" << "";
        QTest::newRow("short test-sync falls to test-pull") << QStringList{"quira", "--test-pull", "a", "p", "--test-sync", "b"} << pull << "a" << "p" << "" << "";
        QTest::newRow("short test-pull falls to test-write") << QStringList{"quira", "--test-write", "--test-pull", "a"} << write << "" << "" << "" << "";
        // Arguments are taken positionally, so a repeated "--test-sync" after the email is
        // consumed as the password.
        QTest::newRow("first occurrence counts") << QStringList{"quira", "--test-sync", "a", "--test-sync"} << sync << "a" << "--test-sync" << "" << "";
        // An option is recognised even in the first position, but an action there is not, as the
        // next rows show.
        QTest::newRow("an option as the program name") << QStringList{"--test-write"} << write << "" << "" << "" << "";
        QTest::newRow("open-dashboard") << QStringList{"quira", "--open-dashboard"} << normal << "" << "" << "open-dashboard" << "";
        QTest::newRow("score-now") << QStringList{"quira", "x", "--score-now"} << normal << "" << "" << "score-now" << "";
        QTest::newRow("first action wins") << QStringList{"quira", "--score-now", "--open-dashboard"} << normal << "" << "" << "score-now" << "";
        QTest::newRow("an action as the program name") << QStringList{"--score-now"} << normal << "" << "" << "" << "";
        QTest::newRow("test-write beats an action") << QStringList{"quira", "--open-dashboard", "--test-write"} << write << "" << "" << "" << "";
        QTest::newRow("restore") << QStringList{"quira", "x", "--restore", "backups/x.json.gz"} << restore << "" << "" << "" << "backups/x.json.gz";
        QTest::newRow("restore without a file") << QStringList{"quira", "--restore"} << normal << "" << "" << "" << "";
        QTest::newRow("test-write before restore wins") << QStringList{"quira", "--test-write", "--restore", "x"} << write << "" << "" << "" << "";
        QTest::newRow("test-write after restore wins") << QStringList{"quira", "--restore", "x", "--test-write"} << write << "" << "" << "" << "";
        QTest::newRow("test-write is not the file") << QStringList{"quira", "--restore", "--test-write"} << write << "" << "" << "" << "";
        // A "--"-prefixed argument after --restore is not taken as the file. A lone "-" is.
        QTest::newRow("no option is the file") << QStringList{"quira", "--restore", "--score-now"} << normal << "" << "" << "score-now" << "";
        QTest::newRow("a lone dash is a file") << QStringList{"quira", "--restore", "-"} << restore << "" << "" << "" << "-";
        QTest::newRow("test-sync beats restore") << QStringList{"quira", "--restore", "x", "--test-sync", "a", "p"} << sync << "a" << "p" << "" << "";
    }
    void chooseMode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, action);
        QFETCH(QString, file);
        const ModeChoice choice = ::chooseMode(arguments);
        QCOMPARE(int(choice.mode), mode);
        QCOMPARE(choice.file, file);
        QCOMPARE(choice.email, email);
        QCOMPARE(choice.password, password);
        QCOMPARE(choice.action, action);
    }

    void globalsFromEnvironment_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("key");
        const QString key = QStringLiteral(QUIRA_DEFAULT_ANON_KEY);
        // The "defaults" row expects the data folder under XDG_DATA_HOME.
        QTest::newRow("defaults") << QStringList{"XDG_DATA_HOME=/x/share"} << "/x/share/Quira" << 8787 << QUIRA_DEFAULT_BACKEND << key;
        QTest::newRow("QUIRA_DIR absolute") << QStringList{"QUIRA_DIR=/data/q"} << "/data/q" << 8787 << QUIRA_DEFAULT_BACKEND << key;
        // A relative QUIRA_DIR is resolved against the working directory passed to
        // fromEnvironment, and an empty one means that directory itself.
        QTest::newRow("QUIRA_DIR relative") << QStringList{"QUIRA_DIR=rel/q"} << "/work/dir/rel/q" << 8787 << QUIRA_DEFAULT_BACKEND << key;
        QTest::newRow("QUIRA_DIR empty") << QStringList{"QUIRA_DIR="} << "/work/dir" << 8787 << QUIRA_DEFAULT_BACKEND << key;
        QTest::newRow("port, backend and key")
            << QStringList{"QUIRA_DIR=/d", "QUIRA_PORT=18787", "QUIRA_BACKEND_URL=http://127.0.0.1:9/", "QUIRA_ANON_KEY=sb_publishable_x"}
            << "/d" << 18787 << "http://127.0.0.1:9" << "sb_publishable_x";
        QTest::newRow("empty key") << QStringList{"QUIRA_DIR=/d", "QUIRA_ANON_KEY="} << "/d" << 8787 << QUIRA_DEFAULT_BACKEND << key;
        // A port above 65535 is rejected and the default 8787 is kept.
        QTest::newRow("invalid port") << QStringList{"QUIRA_DIR=/d", "QUIRA_PORT=80000"} << "/d" << 8787 << QUIRA_DEFAULT_BACKEND << key;
    }
    void globalsFromEnvironment()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, dataDir);
        QFETCH(int, port);
        QFETCH(QString, backend);
        QFETCH(QString, key);
        QProcessEnvironment env;
        for (const QString &v : variables)
            env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
        // The test process's own environment gets the row's XDG_DATA_HOME, or /x/share, so the
        // default data folder is the same whichever environment fromEnvironment consults.
        qputenv("XDG_DATA_HOME", env.value(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/x/share")).toUtf8());
        const Globals g = Globals::fromEnvironment(env, QStringLiteral("/work/dir"));
        QCOMPARE(g.appSupportDir, dataDir);
        QCOMPARE(g.dataFileURL, dataDir + QStringLiteral("/data.json"));
        QCOMPARE(g.sessionFileURL, dataDir + QStringLiteral("/session.json"));
        QCOMPARE(int(g.serverPort), port);
        QCOMPARE(g.supabaseURL, backend);
        QCOMPARE(g.supabaseAnonKey, key);
        QCOMPARE(g.langueCle, QStringLiteral("quira-langue"));
        // Only the absoluteness of the legacy path is checked, since its value depends on the
        // machine.
        QVERIFY(QDir::isAbsolutePath(g.legacyDataPath));
    }

    void testWriteRunsAsARealProcess()
    {
        QTemporaryDir tmp;
        // The relative QUIRA_DIR set below is resolved against the child's working directory
        // `tmp`, giving this path.
        const QString dir = tmp.filePath(QStringLiteral("nested/quira"));
        // An earlier note for the slot is kept.
        QDir().mkpath(dir);
        QFile seed(dir + QStringLiteral("/data.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        // The seed has an existing note under "d" and an extra top-level "keep" key. Both must
        // survive the write.
        seed.write("{\"days\":{\"2000-01-01\":{\"0700\":{\"c\":\"x\",\"d\":\"gardée\"}}},\"keep\":1}");
        seed.close();
        // A session's runtime folder, so that Qt has nothing to say about it.
        const QString runtime = tmp.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        // The runtime folder gets owner-only permissions.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The same run is repeated in French and in English. The expected output is identical for
        // both, so the confirmation line must not depend on the language.
        for (const QString &language : {QStringLiteral("fr_FR.UTF-8"), QStringLiteral("en_US.UTF-8")}) {
            QProcess quira;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUIRA_DIR"), QStringLiteral("nested/quira"));
            env.insert(QStringLiteral("LANG"), language);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            // With DISPLAY removed and an unknown QPA platform, the run passes only if
            // --test-write never needs a GUI platform.
            env.remove(QStringLiteral("DISPLAY")); // needs no display
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such"));
            quira.setProcessEnvironment(env);
            quira.setWorkingDirectory(tmp.path());
            quira.start(QStringLiteral(QUIRA_BINARY), {QStringLiteral("--test-write")});
            QVERIFY(quira.waitForFinished(20000));
            QCOMPARE(quira.exitStatus(), QProcess::NormalExit);
            QCOMPARE(quira.exitCode(), 0);
            QCOMPARE(quira.readAllStandardOutput(), QStringLiteral("test-write ok -> %1/data.json\n").arg(dir).toUtf8());
            QCOMPARE(quira.readAllStandardError(), QByteArray()); // the write's push check reads the real session file
        }
        QFile data(dir + QStringLiteral("/data.json"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(data.readAll()).object();
        // The write replaces the slot's "c" with "trav-deliv" but keeps its "d" note. The loop's
        // second run leaves the same result.
        QCOMPARE(doc[QStringLiteral("days")][QStringLiteral("2000-01-01")][QStringLiteral("0700")].toObject(),
                 (QJsonObject{{"c", "trav-deliv"}, {"d", "gardée"}}));
        QCOMPARE(doc[QStringLiteral("keep")].toInt(), 1);
    }

    // "--test-write" wins wherever it stands, even right after "--restore".
    void testWriteWinsOverRestore_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("before") << QStringList{"--test-write", "--restore", "x"};
        QTest::newRow("as the file") << QStringList{"--restore", "--test-write"};
        QTest::newRow("after") << QStringList{"--restore", "x", "--test-write"};
    }
    void testWriteWinsOverRestore()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir tmp;
        QProcess quira;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIRA_DIR"), tmp.path());
        quira.setProcessEnvironment(env);
        // No working directory is set, because QUIRA_DIR is absolute here.
        quira.start(QStringLiteral(QUIRA_BINARY), arguments);
        QVERIFY(quira.waitForFinished(20000));
        QCOMPARE(quira.exitCode(), 0);
        QCOMPARE(quira.readAllStandardOutput(), QStringLiteral("test-write ok -> %1/data.json\n").arg(tmp.path()).toUtf8());
        // The test only checks that the written slot exists, since the data folder starts empty.
        QCOMPARE(QJsonDocument::fromJson(readFile(tmp.filePath(QStringLiteral("data.json"))))[QStringLiteral("days")][QStringLiteral("2000-01-01")][QStringLiteral("0700")][QStringLiteral("c")].toString(),
                 QStringLiteral("trav-deliv"));
    }

    void testWriteCreatesTheDataFile()
    {
        QTemporaryDir tmp;
        QProcess quira;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The "fresh" folder does not exist yet, so the write must create it.
        env.insert(QStringLiteral("QUIRA_DIR"), tmp.filePath(QStringLiteral("fresh")));
        quira.setProcessEnvironment(env);
        quira.start(QStringLiteral(QUIRA_BINARY), {QStringLiteral("--test-write")});
        QVERIFY(quira.waitForFinished(20000));
        QCOMPARE(quira.exitCode(), 0);
        QFile data(tmp.filePath(QStringLiteral("fresh/data.json")));
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(data.readAll()).object();
        // A data file created from nothing holds 11 categories and only the written slot.
        QCOMPARE(doc[QStringLiteral("categories")].toArray().size(), 11);
        QCOMPARE(doc[QStringLiteral("days")].toObject(),
                 (QJsonObject{{"2000-01-01", QJsonObject{{"0700", QJsonObject{{"c", "trav-deliv"}}}}}}));
    }

    // From a terminal, what is not a data file of a sane size, or is not a
    // plain file, is refused with the reason, and nothing changes. The child
    // runs with 1 GiB of address space: reading without a bound would abort.
    void restoreRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a symbolic link to a good copy") << "link" << "it is a symbolic link";
        QTest::newRow("a named pipe") << "fifo" << "it is not a regular file";
        QTest::newRow("/dev/zero") << "/dev/zero" << "it is not a regular file";
        QTest::newRow("a folder") << "folder" << "it is not a regular file";
        QTest::newRow("larger than 64 MiB") << "large" << "it is larger than 64 MiB";
        QTest::newRow("2 MB of gzip inflating to 2 GiB") << "bomb" << "it inflates to more than 64 MiB";
        QTest::newRow("a cut gzip") << "cut gzip" << "it is not a whole gzip file";
        QTest::newRow("broken JSON") << "{\"days\": [" << "does not hold a JSON object";
        QTest::newRow("no categories") << "{\"days\": {}}" << "it is not a Quira data file";
        QTest::newRow("days not an object") << "{\"categories\": [], \"days\": []}" << "it is not a Quira data file";
        QTest::newRow("a list") << "[{\"categories\": [], \"days\": {}}]" << "does not hold a JSON object";
    }
    void restoreRefuses()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("quira"));
        // Two replacements are made so that `good` becomes a backup. The file's bytes and the
        // backup count taken next are what every refusal must leave unchanged.
        const DataStore store(dir + QStringLiteral("/data.json"), {});
        const QByteArray good = "{\"categories\":[],\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"a\"}}}}";
        QVERIFY(store.replaceDocument(good));
        QVERIFY(store.replaceDocument("{\"categories\":[],\"days\":{}}"));
        const QByteArray current = readFile(store.path());
        const int backups = int(store.backups().list().size());

        QString file = tmp.filePath(QStringLiteral("copy"));
        if (kind == "link") {
            writeFile(tmp.filePath(QStringLiteral("good.json")), good);
            // The link points at valid content, so only the link itself can be the reason for
            // refusal.
            QVERIFY(QFile::link(tmp.filePath(QStringLiteral("good.json")), file));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == "large") {
            QFile large(file);
            QVERIFY(large.open(QIODevice::WriteOnly));
            // Resizing one byte past 64 MiB creates a sparse file that exceeds the limit without
            // writing data.
            QVERIFY(large.resize((64 << 20) + 1)); // sparse: nothing is written
        } else if (kind == "bomb") {
            const QByteArray bomb = gzipOfZeros(2048);
            // The bomb must stay small on disk: about 2 MB for 2 GiB inflated. A failure prints
            // its size.
            QVERIFY2(bomb.size() < 3'000'000, qPrintable(QString::number(bomb.size())));
            writeFile(file, bomb);
        } else if (kind == "cut gzip") {
            // Chopping ten bytes removes the eight-byte trailer and the closing empty block,
            // leaving a stream that never ends.
            writeFile(file, gzipOfZeros(1).chopped(10));
        } else if (kind.startsWith('/')) {
            // Kinds starting with '/' are existing paths used as they are, such as /dev/zero.
            file = kind;
        } else {
            // Any other kind is written out as the file's literal contents.
            writeFile(file, kind.toUtf8());
        }

        QProcess quira;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIRA_DIR"), dir);
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        quira.setProcessEnvironment(env);
#if !defined(__SANITIZE_ADDRESS__)
        // The address-space cap is set in the child before exec. It is skipped under
        // AddressSanitizer, whose large address reservations would not fit in 1 GiB.
        quira.setChildProcessModifier([] {
            const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        });
#endif
        quira.start(QStringLiteral(QUIRA_BINARY), {QStringLiteral("--restore"), file});
        // Sixty seconds allows for inflating the bomb until the size limit stops it.
        QVERIFY(quira.waitForFinished(60000));
        QCOMPARE(quira.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quira.exitCode(), 1);
        const QString said = QString::fromUtf8(quira.readAllStandardError());
        // The message must start with "Cannot restore: ", contain the row's reason and end with
        // "Nothing changed.". On failure the text is printed.
        QVERIFY2(said.startsWith("Cannot restore: ") && said.contains(reason) && said.endsWith("Nothing changed.\n"), qPrintable(said));
        QCOMPARE(readFile(store.path()), current);
        QCOMPARE(int(store.backups().list().size()), backups);
    }

    // From a terminal: a backup goes back in place, the file it replaces is
    // kept; a bad one is refused and changes nothing.
    void restoreFromTheCommandLine()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("quira"));
        const DataStore store(dir + QStringLiteral("/data.json"), {});
        const QByteArray older = "{\"categories\":[],\"days\":{\"2026-01-01\":{\"0700\":{\"c\":\"a\"},\"0730\":{\"c\":\"b\"}}}}";
        const QByteArray current = "{\"categories\":[],\"days\":{},\"meta\":{\"popups\":{\"2026-01-02\":{\"shown\":4}}}}";
        QDir().mkpath(dir);
        QVERIFY(store.replaceDocument(older));
        // After the second replacement the data file holds `current`, and `older` is the only
        // backup.
        QVERIFY(store.replaceDocument(current)); // `older` is now the one backup
        const QString copy = store.backups().list().first().name;
        writeFile(tmp.filePath(QStringLiteral("broken.json")), "{\"days\": [");

        const auto run = [&](const QString &file) {
            QProcess quira;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUIRA_DIR"), dir);
            env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
            quira.setProcessEnvironment(env);
            // The relative "broken.json" is found through the working directory `tmp`.
            quira.setWorkingDirectory(tmp.path());
            quira.start(QStringLiteral(QUIRA_BINARY), {QStringLiteral("--restore"), file});
            if (!quira.waitForFinished(20000))
                return std::pair{-1, QByteArray()};
            // Standard output and standard error are joined, so either stream may carry the
            // message.
            return std::pair{quira.exitCode(), quira.readAllStandardOutput() + quira.readAllStandardError()};
        };

        auto [status, output] = run(QStringLiteral("broken.json"));
        QCOMPARE(status, 1);
        QVERIFY2(output.startsWith("Cannot restore:"), output.constData());
        QCOMPARE(readFile(store.path()), current);
        // A refused restore must not add a backup.
        QCOMPARE(store.backups().list().size(), 1);

        std::tie(status, output) = run(copy); // a name from the backups folder
        QCOMPARE(status, 0);
        // The summary counts the restored document: two answers on one day.
        QVERIFY2(output.startsWith("Restored: " + copy.toUtf8() + " (2 answers, 1 days)"), output.constData());
        QJsonObject expected = QJsonDocument::fromJson(older).object();
        expected.insert("meta", QJsonDocument::fromJson(current).object().value("meta"));
        // The restored file is `older` with the current "meta" carried over. It is compared byte
        // for byte with DataDocument's serialization.
        QCOMPARE(readFile(store.path()), DataDocument::serialize(expected));
        const QList<Backups::Entry> kept = store.backups().list();
        QCOMPARE(kept.size(), 2);
        // The replaced `current` is kept as a new backup, which makes two. The first entry listed
        // holds it.
        QCOMPARE(store.backups().read(kept.first().name).value_or("?"), current);
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
