// Several machines on one account, and the online dashboard, against the
// stand-in backend: random schedules of answers, dashboard edits, counter
// bumps, exchanges, restarts, sign-ins and backend failures. When the
// failures stop and every machine has synced, every answer that was written
// anywhere and not knowingly replaced is in the account and in every file,
// or (the losing side of a conflict) in a file set aside; no replaced value
// comes back and every panel is counted once, even when a write landed and
// its answer never came.
//
// QUIRA_SYNC_SCHEDULES sets how many schedules run (1000 by default) and
// QUIRA_SYNC_SEED the first seed; a failure names the seed that replays it.
#include "sync/AgreedCopy.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "store/DataDocument.h"
#include "sync/SyncRules.h"
#include "StandInBackend.h"
#include "TestFiles.h"

#include <QJsonDocument>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <deque>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

static const QByteArray kKey = "stand-in-publishable-key";
static const QString kUser = QStringLiteral("u-1");
static const QStringList kDates{QStringLiteral("2026-12-05"), QStringLiteral("2026-12-06")};
static const QStringList kSlots{QStringLiteral("0700"), QStringLiteral("0730"), QStringLiteral("0800")};

static QStringList *g_trace = nullptr;

// Serves the event loop until `done` or the time-out. QTest's own waits
// sleep 10 ms between looks, which would make a schedule last seconds.
static bool serveUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // the loop looks at the deadline at least this often
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

static void serveFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Failure { None, ServerError, Stall, CutShort, LandedUnanswered, RefreshRefused };

struct Machine {
    QString dir;
    DataStore store;
    std::unique_ptr<CompteSync> compte;
};

// One write of a half hour: an answer (its category id is unique), a removal
// (empty value), made on a machine or online.
struct Write {
    QString date, slot, value;
};

class Schedule
{
public:
    Schedule(quint32 seed, StandInBackend &backend, const QString &root)
        : m_random(seed), m_backend(backend), m_root(root)
    {
    }

    int machines = 0;
    QList<Write> writes;
    QSet<QString> superseded;      // values some writer knowingly replaced
    QHash<QString, int> shownBumps; // by date
    QStringList trace;              // what happened, for a failure's report

    void run(int steps)
    {
        machines = 2 + int(m_random.bounded(2));
        for (int m = 0; m < machines; ++m)
            addMachine(m);
        // Set up and synced once: a first exchange without an agreed copy
        // cannot tell counters counted on both sides from one copy's (the
        // merge's own table covers it). A loaded machine may need tries.
        for (Machine &machine : m_machines) {
            bool synced = false;
            for (int attempt = 0; attempt < 5 && !synced; ++attempt)
                synced = signedIn(machine) && exchanged(machine);
            QVERIFY(synced);
        }
        for (int step = 0; step < steps; ++step) {
            act();
            serveFor(int(m_random.bounded(4)));
        }
    }

    // The failures stop and every machine syncs until nothing moves.
    bool converge()
    {
        m_backend.script = {};
        for (int round = 0; round < 12; ++round) {
            // A sign-in refused during the failures, or a refresh token lost
            // with a quit or an answer that never came, is signed in again,
            // as its user would.
            for (Machine &machine : m_machines) {
                if (!signedIn(machine)) {
                    trace.append(QStringLiteral("a sign-in failed"));
                    return false;
                }
            }
            for (Machine &machine : m_machines)
                exchanged(machine);
            if (settled())
                return true;
        }
        return false;
    }

    // The account's copy as the files hold it: without the marks of the writes.
    QJsonObject remote() const { return SyncRules::withoutWriteMarks(m_backend.row(kUser)->contenu.toObject()); }
    QJsonObject local(int m) const { return QJsonDocument::fromJson(readFile(m_machines[m].store.path())).object(); }

    // Every file the machines set aside.
    QByteArray setAside() const
    {
        QByteArray all;
        for (const Machine &machine : m_machines) {
            for (const QFileInfo &file : QDir(machine.dir + "/backups").entryInfoList({"conflit-compte-*"}, QDir::Files))
                all += readFile(file.filePath());
        }
        return all;
    }

private:
    // Signed in, signing in again (a few tries: a loaded machine may take
    // the short request time-out) when the account needs it.
    static bool signedIn(Machine &machine)
    {
        std::optional<std::optional<QString>> result;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (machine.compte->session() && !machine.compte->reconnexionRequise())
                return true;
            result.reset();
            machine.compte->connecter("a@x", "pw", [&](std::optional<QString> error) { result = error; });
            serveUntil([&] { return result.has_value(); }, 5000);
        }
        return machine.compte->session() && !machine.compte->reconnexionRequise();
    }

    // One exchange to its end; false when it failed.
    static bool exchanged(Machine &machine)
    {
        std::optional<bool> done;
        machine.compte->pousser([&](bool ok) { done = ok; });
        return serveUntil([&] { return done.has_value(); }, 5000) && *done;
    }

    bool settled()
    {
        if (!m_backend.row(kUser))
            return false;
        for (int m = 0; m < machines; ++m) {
            const std::optional<AgreedCopy> agreed = AgreedCopy::read(AgreedCopy::pathBeside(m_machines[m].store.path()));
            if (local(m) != remote() || !agreed || agreed->version != m_backend.row(kUser)->updatedAt) {
                trace.append(QStringLiteral("machine %1 not settled: %2 %3").arg(m).arg(local(m) != remote()).arg(agreed ? agreed->version : "no agreed copy"));
                return false;
            }
        }
        return true;
    }

    void addMachine(int m)
    {
        const QString dir = m_root + QStringLiteral("/machine-%1").arg(m);
        Machine machine{dir, DataStore(dir + "/data.json", {Category{"c", "C", "#112233", "V"}}), nullptr};
        machine.store.ensureDataFile(QString());
        SessionFile::write(dir + "/session.json", {m_backend.issueRefreshToken(kUser), kUser, "a@x"});
        m_machines.push_back(std::move(machine));
        start(m);
    }

    void start(int m)
    {
        CompteSync::Configuration c;
        c.supabaseURL = m_backend.url();
        c.supabaseAnonKey = QString::fromLatin1(kKey);
        c.sessionFileURL = m_machines[m].dir + "/session.json";
        c.durations = {2ms, 1000ms, 1000ms, 100ms};
        c.openInBrowser = [](const QUrl &) {};
        m_machines[m].compte = std::make_unique<CompteSync>(m_machines[m].store, std::move(c));
    }

    QString unique(const char *prefix) { return QString::fromLatin1(prefix) + QString::number(++m_counter); }
    QString any(const QStringList &list) { return list[int(m_random.bounded(qsizetype(list.size())))]; }

    static QString valueAt(const QJsonObject &document, const QString &date, const QString &slot)
    {
        return document.value("days")[date][slot]["c"].toString();
    }

    void act()
    {
        const int m = int(m_random.bounded(machines));
        Machine &machine = m_machines[m];
        const QString date = any(kDates), slot = any(kSlots);
        const int action = int(m_random.bounded(13));
        trace.append(QStringLiteral("machine %1, action %2, %3 %4 (next value %5)").arg(m).arg(action).arg(date, slot).arg(m_counter + 1));
        switch (action) {
        case 0:
        case 1:
        case 2: { // an answer from the panel
            superseded.insert(valueAt(local(m), date, slot));
            const QString value = unique("w");
            if (machine.store.writeEntry(date, slot, value, std::nullopt))
                writes.append({date, slot, value});
            machine.compte->planifier();
            break;
        }
        case 3: { // the dashboard clears a half hour
            QJsonObject document = local(m);
            superseded.insert(valueAt(document, date, slot));
            QJsonObject days = document.value("days").toObject();
            QJsonObject day = days.value(date).toObject();
            day.remove(slot);
            days.insert(date, day);
            document.insert("days", days);
            if (machine.store.replaceDocument(DataDocument::serialize(document)))
                writes.append({date, slot, QString()});
            machine.compte->planifier();
            break;
        }
        case 4: // a panel shown
            if (machine.store.bumpPopup(date, PanelEvent::Shown))
                ++shownBumps[date];
            machine.compte->planifier();
            break;
        case 5: { // the online dashboard
            if (!m_backend.row(kUser))
                break;
            const QString value = m_random.bounded(3) == 0 ? QString() : unique("o");
            superseded.insert(valueAt(remote(), date, slot));
            m_backend.editRow(kUser, [&](QJsonObject &contenu) {
                QJsonObject days = contenu.value("days").toObject();
                QJsonObject day = days.value(date).toObject();
                if (value.isEmpty())
                    day.remove(slot);
                else
                    day.insert(slot, QJsonObject{{"c", value}});
                days.insert(date, day);
                contenu.insert("days", days);
            });
            writes.append({date, slot, value});
            break;
        }
        case 6:
        case 7:
            machine.compte->pousser();
            break;
        case 8:
            machine.compte->tirer();
            break;
        case 9: // quit and start again
            // A write on its way when Quira quits may land unbeknown to it.
            machine.compte.reset();
            start(m);
            break;
        case 10: // sign out and in again
            machine.compte->deconnecter();
            machine.compte->connecter("a@x", "pw", [](std::optional<QString>) {});
            break;
        case 11:
            setFailure(Failure(m_random.bounded(6)));
            break;
        case 12: // the backend gets its change log (its newest migration applied)
            m_backend.changeLog = true;
            break;
        }
    }

    void setFailure(Failure failure)
    {
        if (failure == Failure::None) {
            m_backend.script = {};
            return;
        }
        // Each request fails with one chance in two while the failure lasts.
        m_backend.script = [this, failure](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (m_random.bounded(2) == 0)
                return std::nullopt;
            const bool data = r.path().startsWith("/rest/");
            switch (failure) {
            case Failure::None:
                break;
            case Failure::ServerError:
                return BackendResponse{500, "{\"message\":\"boom\"}"};
            case Failure::Stall:
                return BackendResponse{0, {}, 0, true};
            case Failure::CutShort:
            case Failure::LandedUnanswered: {
                if (!data)
                    break;
                BackendResponse response = m_backend.answer(r); // the change lands
                (failure == Failure::CutShort ? response.cutMidAnswer : response.neverAnswer) = true;
                return response;
            }
            case Failure::RefreshRefused:
                if (r.target.endsWith("grant_type=refresh_token"))
                    return BackendResponse{400, "{\"error\":\"invalid_grant\"}"};
                break;
            }
            return std::nullopt;
        };
    }

    QRandomGenerator m_random;
    StandInBackend &m_backend;
    QString m_root;
    std::deque<Machine> m_machines; // grows without moving a store its sync refers to
    int m_counter = 0;
};

class TestSyncMachines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The engine's log lines would drown the report.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (g_trace)
                g_trace->append(QStringLiteral("    ") + message);
            if (type != QtInfoMsg)
                fprintf(stderr, "%s\n", qPrintable(message));
        });
    }

    // Batches of at most 100 schedules, each under the test function's time limit.
    void noAnswerIsLost_data()
    {
        QTest::addColumn<quint32>("firstSeed");
        QTest::addColumn<int>("schedules");
        // The backend starts with its change log, else gets it on the way. The
        // log keeps 12 entries: long schedules prune it, and a retry still
        // finds its list (as one a minute later does in a log of 500).
        QTest::addColumn<bool>("changeLog");
        const int total = qEnvironmentVariableIsSet("QUIRA_SYNC_SCHEDULES") ? qEnvironmentVariableIntValue("QUIRA_SYNC_SCHEDULES") : 1000;
        const quint32 firstSeed = quint32(qEnvironmentVariableIntValue("QUIRA_SYNC_SEED"));
        for (int done = 0; done < total; done += 100)
            QTest::addRow("seeds %u to %u", firstSeed + quint32(done), firstSeed + quint32(std::min(total, done + 100) - 1))
                << firstSeed + quint32(done) << std::min(100, total - done) << (done / 100 % 2 == 1 || total == 1);
    }
    void noAnswerIsLost()
    {
        QFETCH(quint32, firstSeed);
        QFETCH(int, schedules);
        QFETCH(bool, changeLog);
        for (int n = 0; n < schedules; ++n) {
            const quint32 seed = firstSeed + quint32(n);
            const QByteArray where = "seed " + QByteArray::number(seed) + " (QUIRA_SYNC_SEED=" + QByteArray::number(seed)
                + " QUIRA_SYNC_SCHEDULES=1 replays it)";
            QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/quira-machines-XXXXXX") : QString());
            StandInBackend backend(kKey);
            QVERIFY(backend.listen());
            backend.addUser("a@x", "pw", kUser);
            backend.changeLog = changeLog;
            backend.logKept = 12;
            Schedule schedule(seed, backend, dir.path());
            g_trace = &schedule.trace;
            auto forget = qScopeGuard([] { g_trace = nullptr; });
            schedule.run(14);
            if (!schedule.converge()) {
                fprintf(stderr, "%s\n", qPrintable(schedule.trace.join("\n")));
                QFAIL(where.constData());
            }

            const QJsonObject remote = schedule.remote();
            QStringList problems;
            for (int m = 0; m < schedule.machines; ++m) {
                if (schedule.local(m) != remote)
                    problems.append(QStringLiteral("machine %1 differs from the account").arg(m));
            }
            const QByteArray aside = schedule.setAside();
            for (const Write &write : std::as_const(schedule.writes)) {
                if (write.value.isEmpty() || schedule.superseded.contains(write.value))
                    continue;
                ++m_answersChecked;
                const QString now = remote.value("days")[write.date][write.slot]["c"].toString();
                if (now == write.value)
                    continue;
                ++m_conflicts;
                if (!aside.contains(write.value.toUtf8()))
                    problems.append(QStringLiteral("%1 at %2 %3 is lost, the account holds \"%4\"").arg(write.value, write.date, write.slot, now));
            }
            for (const QString &date : kDates) {
                // A value in the account was written by someone and not replaced since.
                for (const QString &slot : kSlots) {
                    const QString now = remote.value("days")[date][slot]["c"].toString();
                    if (!now.isEmpty() && schedule.superseded.contains(now))
                        problems.append(QStringLiteral("%1 came back after it was replaced").arg(now));
                }
                // Counters count each panel once, even when a write's answer never came.
                const int shown = remote.value("meta")["popups"][date]["shown"].toInt(), bumps = schedule.shownBumps.value(date);
                if (shown != bumps)
                    problems.append(QStringLiteral("panels shown on %1: %2 counted, %3 shown").arg(date).arg(shown).arg(bumps));
            }
            if (!problems.isEmpty()) {
                fprintf(stderr, "%s\n%s\naccount: %s\n", qPrintable(schedule.trace.join("\n")), qPrintable(problems.join("\n")),
                        QJsonDocument(remote).toJson(QJsonDocument::Compact).constData());
                QFAIL(where.constData());
            }
        }
        m_schedules += schedules;
    }

    void cleanupTestCase()
    {
        fprintf(stderr, "%d schedules, %lld answers checked, %lld conflicts lost by one side and found set aside\n", m_schedules,
                m_answersChecked, m_conflicts);
    }

private:
    int m_schedules = 0;
    qint64 m_answersChecked = 0;
    qint64 m_conflicts = 0;
};

QTEST_GUILESS_MAIN(TestSyncMachines)
#include "tst_syncmachines.moc"
