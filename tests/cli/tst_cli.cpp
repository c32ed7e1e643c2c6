// The command line as a user runs it: the built binary against real data
// files, alone and beside a running copy whose local server takes the answer.
#include "platform/Preferences.h"
#include "report/LocalMoment.h"
#include "scoring/HalfHourSlot.h"
#include "FeedCheck.h"
#include "TestFiles.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// The half hour that has just ended, as `quira answer` takes it by default.
HalfHourSlot lastHalfHour()
{
    return pendingSlotAt(QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale::c());
}

}

class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;

    QString dataFile() const { return m_dir.filePath("data/data.json"); }

    Result quira(const QStringList &arguments, const QProcessEnvironment &env) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QUIRA_BINARY, arguments);
        Result r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    Result quira(const QStringList &arguments) const { return quira(arguments, m_env); }

    // A document of French default categories, a built-in renamed and an
    // archived one, with `days` and `meta`.
    void writeDocument(const QJsonObject &days, const QJsonObject &meta = {}) const
    {
        QJsonObject document{{"categories", QJsonArray{
            QJsonObject{{"id", "trav-deliv"}, {"name", "Travail (Délivrabilité)"}, {"color", "#2a78d6"}, {"type", "V"}},
            QJsonObject{{"id", "youtube"}, {"name", "Sans but YouTube"}, {"color", "#e34948"}, {"type", "P"}},
            QJsonObject{{"id", "lecture"}, {"name", "Lecture"}, {"color", "#104281"}, {"type", "V"}},
            QJsonObject{{"id", "jardin"}, {"name", "Jardin"}, {"color", "#008300"}, {"type", "V"}, {"archived", true}},
            QJsonObject{{"id", "doublon-a"}, {"name", "Chores"}, {"color", "#888888"}, {"type", "V"}},
            QJsonObject{{"id", "doublon-b"}, {"name", "chores"}, {"color", "#888888"}, {"type", "V"}}}},
                              {"days", days}};
        if (!meta.isEmpty())
            document.insert("meta", meta);
        writeFile(dataFile(), QJsonDocument(document).toJson());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("QUIRA_DIR", m_dir.filePath("data"));
        m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        m_env.insert("QUIRA_PORT", QString::number(freePort()));
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        m_env.insert("LANGUAGE", "en");
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
    }

    void init()
    {
        Preferences::setValue("quira-pause", QString());
        QFile::remove(dataFile());
    }

    // Every command answers --help on standard output, with status 0, and a
    // wrong command line on standard error with status 2.
    void helpAndUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("help") << QStringList{"help"} << 0 << "quira <command>";
        QTest::newRow("help answer") << QStringList{"help", "answer"} << 0 << "Usage: quira answer";
        for (const char *command : {"status", "answer", "report", "categories"})
            QTest::newRow(command) << QStringList{command, "--help"} << 0 << "Usage: quira " + QString::fromLatin1(command);
        QTest::newRow("unknown option") << QStringList{"status", "--yaml"} << 2 << "Unknown option 'yaml'";
        QTest::newRow("answer without category") << QStringList{"answer"} << 2 << "which category?";
        QTest::newRow("date alone") << QStringList{"answer", "lecture", "--date", "2026-03-01"} << 2 << "--date needs --at";
        QTest::newRow("bad time") << QStringList{"answer", "lecture", "--at", "25:00"} << 2 << "--at takes a time";
        QTest::newRow("bad day") << QStringList{"answer", "lecture", "--at", "09:00", "--date", "2026-02-30"} << 2 << "--date takes a day";
        QTest::newRow("future") << QStringList{"answer", "lecture", "--at", "09:00", "--date", "2999-01-01"} << 2 << "has not begun yet";
        QTest::newRow("two periods") << QStringList{"report", "--week", "--month"} << 2 << "one of --day";
        QTest::newRow("to alone") << QStringList{"report", "--to", "2026-01-01"} << 2 << "--to needs --from";
        QTest::newRow("to before from") << QStringList{"report", "--from", "2026-02-01", "--to", "2026-01-01"} << 2 << "--to comes before --from";
        QTest::newRow("csv and json") << QStringList{"report", "--csv", "--json"} << 2 << "not both";
        QTest::newRow("unknown category") << QStringList{"answer", "knitting"} << 1 << "no category \"knitting\"";
        QTest::newRow("shared name") << QStringList{"answer", "CHORES"} << 1 << "doublon-a, doublon-b";
    }
    void helpAndUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, said);
        writeDocument({});
        const QByteArray before = readFile(dataFile());
        const Result r = quira(arguments);
        QCOMPARE(r.code, code);
        QVERIFY2((code == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        QVERIFY2((code == 0 ? r.err : r.out).isEmpty(), qPrintable(r.out + r.err));
        QCOMPARE(readFile(dataFile()), before); // nothing written
    }

    // The self-tests keep their meaning whatever else is on the line.
    void selfTestsUnchanged()
    {
        const Result r = quira({"status", "--test-write"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("test-write ok -> "));
        QCOMPARE(readJson(dataFile())["days"][u"2000-01-01"][u"0700"][u"c"].toString(), QString("trav-deliv"));
    }

    // Categories in the panel's order, names in the interface language.
    void categories()
    {
        writeDocument({});
        Result r = quira({"categories"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.split('\n').mid(0, 4), (QStringList{"trav-deliv\tDeep work\tV", "youtube\tAimless YouTube\tP",
                                                            "lecture\tReading\tV", "jardin\tJardin\tV\tarchived"}));
        QProcessEnvironment french = m_env;
        french.insert("LANGUAGE", "fr");
        r = quira({"categories", "--json"}, french);
        QCOMPARE(r.code, 0);
        const QJsonArray list = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(list.size(), 6);
        QCOMPARE(list[0].toObject(), (QJsonObject{{"id", "trav-deliv"}, {"name", "Travail (Délivrabilité)"}, {"type", "V"}, {"archived", false}}));
        // No data file yet: the defaults are written first, as at launch.
        QFile::remove(dataFile());
        r = quira({"categories"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.count('\n'), 11);
    }

    // By id, by name in either language, whatever the case; a time and a
    // day; a note kept when the next answer has none; straight into the file
    // when no copy runs.
    void answerWithoutRunningCopy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("category");
        QTest::newRow("id") << QStringList{"lecture", "--at", "09:00", "--date", "2026-03-02"} << "2026-03-02" << "0900" << "lecture";
        QTest::newRow("English name") << QStringList{"deep WORK", "--at", "09:40", "--date", "2026-03-02"} << "2026-03-02" << "0930" << "trav-deliv";
        QTest::newRow("French name") << QStringList{"sans but youtube", "--at", "9:00", "--date", "2026-03-02"} << "2026-03-02" << "0900" << "youtube";
        QTest::newRow("after midnight") << QStringList{"reading", "--at", "01:30", "--date", "2026-03-28"} << "2026-03-28" << "0130" << "lecture";
        QTest::newRow("archived by id") << QStringList{"jardin", "--at", "23:00", "--date", "2026-03-28"} << "2026-03-28" << "2300" << "jardin";
    }
    void answerWithoutRunningCopy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, day);
        QFETCH(QString, slot);
        QFETCH(QString, category);
        writeDocument({{day, QJsonObject{{slot, QJsonObject{{"c", "youtube"}, {"d", "earlier note"}}}}}}, {{"popups", QJsonObject{}}});
        const Result r = quira(QStringList{"answer"} + arguments);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(day + " " + slot.left(2) + ":" + slot.mid(2) + " – "), qPrintable(r.out));
        const QJsonObject entry = readJson(dataFile())["days"][day][slot].toObject();
        QCOMPARE(entry, (QJsonObject{{"c", category}, {"d", "earlier note"}}));
        // A new note replaces it, cleaned as the panel cleans it.
        QCOMPARE(quira(QStringList{"answer"} + arguments + QStringList{"--note", "  read, then wrote\n"}).code, 0);
        QCOMPARE(readJson(dataFile())["days"][day][slot][u"d"].toString(), QString("read, then wrote"));
    }

    // Without --at, the half hour just ended; with --at alone, the latest
    // such half hour that has begun.
    void answerDefaultsToTheLastHalfHour()
    {
        writeDocument({});
        HalfHourSlot expected, after;
        Result r;
        do { // a half hour that ends while the command runs is tried again
            expected = lastHalfHour();
            r = quira({"answer", "lecture"});
            after = lastHalfHour();
        } while (expected.slot != after.slot);
        QCOMPARE(r.code, 0);
        QCOMPARE(readJson(dataFile())["days"][expected.date][expected.slot][u"c"].toString(), QString("lecture"));

        const QTime at = LocalMoment::slotTime(expected.slot);
        QCOMPARE(quira({"answer", "youtube", "--at", at.toString("HH:mm")}).code, 0);
        QCOMPARE(readJson(dataFile())["days"][expected.date][expected.slot][u"c"].toString(), QString("youtube"));
    }

    // The status line and the status-bar object: today's hours, the answer
    // rate, the pause and the quiet hours.
    void status()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const HalfHourSlot current = pendingSlotAt(now.addSecs(1800), QTimeZone::systemTimeZone(), QLocale::c());
        const QTime start = LocalMoment::slotTime(current.slot);
        QJsonObject today{{"0700", QJsonObject{{"c", "trav-deliv"}}}, {"0730", QJsonObject{{"c", "trav-deliv"}}},
                          {"0800", QJsonObject{{"c", "youtube"}}}, {"0830", QJsonObject{{"c", "lecture"}}}};
        writeDocument({{current.date, today}}, {{"popups", QJsonObject{{current.date, QJsonObject{{"shown", 4}, {"scored", 3}, {"ignored", 1}}}}}});

        Result r = quira({"status", "--json"});
        QCOMPARE(r.code, 0);
        QJsonObject status = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(status["day"].toString(), current.date);
        QCOMPARE(status["counting_hours"].toDouble(), 1.5);
        QCOMPARE(status["lost_hours"].toDouble(), 0.5);
        QCOMPARE(status["percentage"].toInt(), 75);
        QCOMPARE(status["answer_rate"].toDouble(), 0.75);
        QCOMPARE(status["class"].toString(), QString("active"));
        QCOMPARE(status["text"].toString(), QString("◑ 1.5 h"));
        QVERIFY(status["tooltip"].toString().contains("today 1.5 h that count, 0.5 h lost"));
        QVERIFY(QDateTime::fromString(status["next_question"].toString(), Qt::ISODate) > now);

        r = quira({"status"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("today 1.5 h that count, 0.5 h lost · 75% of questions answered\n"), qPrintable(r.out));

        // Paused: said, and the next question comes after the pause.
        const QDateTime pauseEnd = now.addSecs(3 * 3600);
        Preferences::setValue("quira-pause", pauseEnd.toUTC().toString(Qt::ISODateWithMs));
        status = QJsonDocument::fromJson(quira({"status", "--json"}).out.toUtf8()).object();
        QCOMPARE(status["class"].toString(), QString("paused"));
        QVERIFY(QDateTime::fromString(status["next_question"].toString(), Qt::ISODate) >= pauseEnd);
        QVERIFY(quira({"status"}).out.contains("paused until"));
        Preferences::setValue("quira-pause", QString());

        // In the quiet hours.
        QJsonObject document = readJson(dataFile());
        document.insert("quietHours", QJsonObject{{"from", start.toString("HH:mm")}, {"to", start.addSecs(3600).toString("HH:mm")}});
        writeFile(dataFile(), QJsonDocument(document).toJson());
        status = QJsonDocument::fromJson(quira({"status", "--json"}).out.toUtf8()).object();
        QCOMPARE(status["class"].toString(), QString("quiet"));
        QCOMPARE(status["quiet"].toBool(), true);
    }

    // The dashboard's figures and its export's lines for a range of days.
    void report()
    {
        writeDocument({{"2026-03-02", QJsonObject{{"0900", QJsonObject{{"c", "trav-deliv"}, {"d", "=SUM(A1), \"quoted\""}}},
                                                   {"0930", QJsonObject{{"c", "youtube"}}},
                                                   {"0000", QJsonObject{{"c", "ghost"}}}}},
                       {"2026-03-04", QJsonObject{{"1000", QJsonObject{{"c", "lecture"}}}}},
                       {"2026-03-09", QJsonObject{{"1000", QJsonObject{{"c", "lecture"}}}}}},
                      {{"popups", QJsonObject{{"2026-03-02", QJsonObject{{"shown", 2}, {"scored", 1}, {"ignored", 1}}}}}});
        Result r = quira({"report", "--from", "2026-03-02", "--to", "2026-03-08", "--json"});
        QCOMPARE(r.code, 0);
        const QJsonObject figures = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(figures["counting_hours"].toDouble(), 1.0);
        QCOMPARE(figures["lost_hours"].toDouble(), 0.5);
        QCOMPARE(figures["answered_hours"].toDouble(), 2.0);
        QCOMPARE(figures["panels"][u"answer_rate"].toDouble(), 0.5);
        QCOMPARE(figures["categories"].toArray().size(), 4);
        QCOMPARE(figures["categories"][3][u"id"].toString(), QString("ghost"));

        QProcessEnvironment paris = m_env;
        paris.insert("TZ", "Europe/Paris");
        r = quira({"report", "--from", "2026-03-02", "--to", "2026-03-08", "--csv"}, paris);
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split("\r\n");
        QCOMPARE(lines.size(), 6); // header, four answers, the empty rest after the last CRLF
        QCOMPARE(lines[0], QString("date,slot,start,end,category_id,category_name,type,note,starts_at,duration_minutes"));
        QCOMPARE(lines[1], QString("2026-03-02,0900,09:00,09:30,trav-deliv,Deep work,V,\"'=SUM(A1), \"\"quoted\"\"\",2026-03-02T09:00:00+01:00,30"));
        QCOMPARE(lines[3], QString("2026-03-02,0000,00:00,00:30,ghost,,,,2026-03-03T00:00:00+01:00,30"));

        r = quira({"report", "--from", "2026-03-02", "--to", "2026-03-08"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("2026-03-02 – 2026-03-08\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("That count: 1 h · lost: 0.5 h · questions answered: 1 of 2 (50%)"), qPrintable(r.out));

        // A data file that is not a document is an error, not an empty report.
        writeFile(dataFile(), "{ not json");
        r = quira({"report", "--week"});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("cannot be read"));
    }

    // Beside a running copy: the answer goes through its local server, so
    // the panel it shows for that half hour closes counted as answered; the
    // calendar feed comes from it too.
    void answerThroughRunningCopy()
    {
        writeDocument({});
        QProcessEnvironment env = m_env;
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QUIRA_BINARY, QStringList());
        QVERIFY(app.waitForStarted());
        const auto stop = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
        });

        // The first panel, 2 s after launch, asks about the last half hour.
        HalfHourSlot asked;
        QTRY_VERIFY_WITH_TIMEOUT(
            (asked = lastHalfHour(), readJson(dataFile())["meta"][u"popups"][asked.date][u"shown"].toInt() == 1), 20000);
        Result r = quira({"answer", "lecture", "--note", "via the running copy"});
        if (lastHalfHour().slot != asked.slot)
            QSKIP("the half hour ended during the test");
        QCOMPARE(r.code, 0);
        const QJsonObject document = readJson(dataFile());
        QCOMPARE(document["days"][asked.date][asked.slot].toObject(), (QJsonObject{{"c", "lecture"}, {"d", "via the running copy"}}));
        QCOMPARE(document["meta"][u"popups"][asked.date][u"scored"].toInt(), 1);

        // Another data directory: the running copy does not keep it; the
        // command writes its own file and leaves the running copy's alone.
        // (A new English file: "lecture", the French name of "reading", is that.)
        QProcessEnvironment other = m_env;
        other.insert("QUIRA_DIR", m_dir.filePath("other"));
        const QByteArray runningFile = readFile(dataFile());
        QCOMPARE(quira({"answer", "lecture", "--at", "09:00", "--date", "2026-01-05"}, other).code, 0);
        QCOMPARE(readJson(m_dir.filePath("other/data.json"))["days"][u"2026-01-05"][u"0900"][u"c"].toString(), QString("reading"));
        QCOMPARE(readFile(dataFile()), runningFile);

        // A copy runs but does not answer where it is looked for: nothing is written.
        QProcessEnvironment elsewhere = m_env;
        elsewhere.insert("QUIRA_PORT", QString::number(freePort()));
        r = quira({"answer", "lecture", "--at", "09:00", "--date", "2026-01-05"}, elsewhere);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("does not answer"), qPrintable(r.err));
        QCOMPARE(readFile(dataFile()), runningFile);

        // The calendar feed, as a calendar subscribes to it.
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/calendar.ics").arg(m_env.value("QUIRA_PORT")))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QString("text/calendar; charset=utf-8"));
        const QByteArray ics = reply->readAll();
        QVERIFY(linesWithinLimit(ics));
        const QJsonObject parsed = parsedFeed(ics);
        QCOMPARE(parsed["events"].toArray().size(), 1);
        QCOMPARE(parsed["events"].toArray()[0].toObject()[u"uid"].toString(), asked.date + "-" + asked.slot + "-lecture@quira");
        QCOMPARE(parsed["events"].toArray()[0].toObject()[u"description"].toString(), QString("via the running copy"));
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
