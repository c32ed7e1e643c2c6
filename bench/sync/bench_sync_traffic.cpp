// Bytes the sync exchanges with the backend, at one and five years of
// answers, with a backend that keeps the change log and one without it: an
// idle hour (sixty periodic checks), one answer, the other machine receiving
// it, and one answer after the online dashboard changed the account; beside
// what the former whole-file pull cost for the idle hour (the whole row every
// minute).
// Bytes are counted on the wire at the stand-in backend, heads included,
// without TLS.
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "GeneratedDocument.h"
#include "StandInBackend.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// The same key is given to the backend and to each machine's configuration.
const QByteArray kKey = "bench-key";

// Counts between two readings of the backend's counters, seen from the machine, so what the
// backend received is counted as sent.
struct Traffic {
    qint64 sent = 0, received = 0; // from the machine's side
};

// Snapshots the backend's counters when it is made; traffic() subtracts that snapshot, so each
// step is measured from the moment its Meter was constructed.
class Meter
{
public:
    explicit Meter(const StandInBackend &backend) : m_backend(backend), m_in(backend.bytesReceived), m_out(backend.bytesSent) {}
    Traffic traffic() const { return {m_backend.bytesReceived - m_in, m_backend.bytesSent - m_out}; }

private:
    const StandInBackend &m_backend;
    qint64 m_in, m_out;
};

// Serves the event loop until `done` or a minute has passed.
bool serveUntil(const std::function<bool()> &done)
{
    // The 5 ms timer makes the waiting processEvents return often enough for done() and the
    // deadline to be checked again even when nothing else happens.
    const QDeadlineTimer deadline(60000);
    QTimer wake;
    wake.start(5);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The last check decides the result, so false means the minute ran out first.
    return done();
}

bool exchange(CompteSync &compte)
{
    // Stays empty until the push reports, which is what ends the wait.
    std::optional<bool> done;
    compte.pousser([&](bool ok) { done = ok; });
    return serveUntil([&] { return done.has_value(); }) && *done;
}

QString kilobytes(qint64 bytes)
{
    // Decimal kilobytes, with fewer decimals as the size grows: 2345 bytes gives "2.35 KB", 12345
    // gives "12.3 KB" and 123456 gives "123 KB".
    return QString::number(double(bytes) / 1000.0, 'f', bytes < 10000 ? 2 : (bytes < 100000 ? 1 : 0)) + QStringLiteral(" KB");
}

struct Machine {
    // Declared before store, so the directory exists when the store's path is built from it.
    QTemporaryDir dir;
    DataStore store;
    std::unique_ptr<CompteSync> compte;

    Machine(StandInBackend &backend, const QByteArray &document)
        : store(dir.filePath("data.json"), defaultCategories(true))
    {
        QFile file(store.path());
        file.open(QIODevice::WriteOnly);
        // Both machines start with the same bytes as the backend row.
        file.write(document);
        file.close();
        // The refresh token is issued by the backend for the user it knows, so the sync starts
        // with a session the backend accepts.
        SessionFile::write(dir.filePath("session.json"), {backend.issueRefreshToken("u-1"), "u-1", "a@x"});
        CompteSync::Configuration c;
        c.supabaseURL = backend.url();
        c.supabaseAnonKey = QString::fromLatin1(kKey);
        c.sessionFileURL = dir.filePath("session.json");
        // No browser opens during the run.
        c.openInBrowser = [](const QUrl &) {};
        compte = std::make_unique<CompteSync>(store, c);
    }
};

void measure(const char *label, int days, bool changeLog)
{
    StandInBackend backend(kKey);
    backend.listen();
    backend.addUser("a@x", "pw", "u-1");
    // Set before any exchange, so every exchange in the row runs against the same kind of backend.
    backend.changeLog = changeLog;
    const QByteArray document = generatedDocument(days);
    backend.setRow("u-1", QJsonDocument::fromJson(document).object(), "2026-12-01T07:00:00.000001+00:00");
    // The body a whole-row read would return, one object holding the content and its timestamp;
    // only its size is used.
    const QByteArray rowBody = "[" + QJsonDocument(QJsonObject{{"contenu", QJsonDocument::fromJson(document).object()},
                                                              {"updated_at", "2026-12-01T07:00:00.000001+00:00"}})
                                         .toJson(QJsonDocument::Compact) + "]";

    Machine here(backend, document), other(backend, document);
    // The first exchange of each: reads the row, agrees.
    if (!exchange(*here.compte) || !exchange(*other.compte)) {
        std::printf("| %s | the first exchange failed |\n", label);
        return;
    }

    // Sixty pulls with nothing written, each waited for until the exchange stops running, so only
    // the checks are counted.
    Meter idle(backend);
    for (int minute = 0; minute < 60; ++minute) {
        here.compte->tirer();
        serveUntil([&] { return !here.compte->exchangeRunning(); });
    }
    const Traffic hour = idle.traffic();

    Meter one(backend);
    // One answer and a counter bump, then a push of both.
    here.store.writeEntry("2026-12-12", "0930", "sport", std::nullopt);
    here.store.bumpPopup("2026-12-12", PanelEvent::Scored);
    here.compte->planifier();
    exchange(*here.compte);
    const Traffic answer = one.traffic();

    Meter received(backend);
    // The second machine learns of the first one's answer only through this exchange.
    exchange(*other.compte);
    const Traffic otherMachine = received.traffic();

    // The row changes on the backend alone, so the next push from this machine meets content it
    // has not yet seen.
    backend.editRow("u-1", [](QJsonObject &content) {
        QJsonObject edited = content.value("days").toObject();
        edited.insert("2026-12-12", QJsonObject{{"1000", QJsonObject{{"c", "reading"}}}});
        content.insert("days", edited);
    });
    Meter online(backend);
    here.store.writeEntry("2026-12-12", "1030", "sport", std::nullopt);
    here.compte->planifier();
    exchange(*here.compte);
    const Traffic afterOnline = online.traffic();

    // Sixty whole-row bodies, one per minute, without their heads.
    const qint64 formerHour = 60 * rowBody.size();
    std::printf("| %s (%s file), %s | %s (was %s) | %s up, %s down | %s up, %s down | %s up, %s down |\n", label,
                qPrintable(kilobytes(document.size())), changeLog ? "change log" : "no change log",
                qPrintable(kilobytes(hour.sent + hour.received)), qPrintable(kilobytes(formerHour)), qPrintable(kilobytes(answer.sent)),
                qPrintable(kilobytes(answer.received)), qPrintable(kilobytes(otherMachine.sent)),
                qPrintable(kilobytes(otherMachine.received)), qPrintable(kilobytes(afterOnline.sent)),
                qPrintable(kilobytes(afterOnline.received)));
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Silences Qt's messages so that only the table reaches the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    std::printf("| answers, backend | idle hour (60 checks) | one answer | the other machine receives it | one answer after an online "
                "edit |\n");
    std::printf("|---|---|---|---|---|\n");
    // Each backend kind is measured at one year and five years; 1826 days is five years with one
    // leap day.
    for (const bool changeLog : {true, false}) {
        measure("1 year", 365, changeLog);
        measure("5 years", 1826, changeLog);
    }
    return 0;
}
