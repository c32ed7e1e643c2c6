/*
 * Runs the command-line self-tests against the real data file. Each test builds its own DataStore
 * from the globals' data file and default categories and calls ensureDataFile, then acts and
 * prints its result. The account test drives CompteSync through its sign-in and push callbacks and
 * a chain of single-shot timers. It keeps the event loop turning in waitFor until a shared done
 * flag is set or the deadline passes. The test's own waits and the sync's durations are divided by
 * the same speedup, taken from the environment.
 */
#include "app/SelfTests.h"

#include "app/SyncConfiguration.h"
#include "sync/CompteSync.h"
#include "platform/Language.h"
#include "store/DataStore.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <cstdio>

int runTestWrite(const Globals &globals)
{
    // The store is built first because CompteSync is handed this store at construction.
    DataStore store(globals.dataFileURL, globals.defaultCats);
    CompteSync accountSync(store, syncConfiguration(globals));
    store.ensureDataFile(globals.legacyDataPath);
    // Like the panel's, the write asks the account for a push.
    if (store.writeEntry(QStringLiteral("2000-01-01"), QStringLiteral("0700"), QStringLiteral("trav-deliv"), std::nullopt))
        accountSync.planifier();
    std::printf("test-write ok -> %s\n", globals.dataFileURL.toUtf8().constData());
    return 0;
}

int runRestore(const Globals &globals, const QString &file)
{
    const DataStore store(globals.dataFileURL, globals.defaultCats);
    // A path from where the command runs (a link too, which is then refused),
    // else a name in the backups folder.
    const QFileInfo given(file);
    // exists() follows links, so a link whose target is gone reports false; isSymLink() still
    // sends it on as an absolute path, so that restoreBackup sees the link and refuses it.
    // Anything else that is not found here, such as a bare name, is passed on as typed.
    const QString copy = given.exists() || given.isSymLink() ? given.absoluteFilePath() : file;
    // An empty string means the restore went through.
    const QString problem = store.restoreBackup(copy);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(L(QStringLiteral("Restauration impossible : %1. Rien n’a changé."),
                                                      QStringLiteral("Cannot restore: %1. Nothing changed.")).arg(problem)));
        return 1;
    }
    // The counts come from the file as now read back from disk. If that read fails, the empty byte
    // array parses to a null document, and summary gets an empty object.
    const auto [answers, days] = Backups::summary(QJsonDocument::fromJson(store.readBytes().value_or(QByteArray())).object());
    // The message names the argument as the user typed it, not the resolved path.
    std::printf("%s\n", qUtf8Printable(L(QStringLiteral("Restauré : %1 (%2 réponses, %3 jours). Le fichier remplacé est gardé dans %4"),
                                         QStringLiteral("Restored: %1 (%2 answers, %3 days). The file it replaced is kept in %4"))
                                           .arg(file).arg(answers).arg(days).arg(store.backupDirectory())));
    return 0;
}

AccountSelfTestTimings AccountSelfTestTimings::scaledDown(int divisor) const
{
    // A divisor of 1, 0 or below leaves every wait as it is.
    if (divisor < 2)
        return *this;
    // Integer division of each wait, floored at 1 ms. At divisor 100, syncDeadline 20000 ms
    // becomes 200 ms and slice 200 ms becomes 2 ms.
    auto scale = [divisor](std::chrono::milliseconds d) { return std::max(d / divisor, std::chrono::milliseconds(1)); };
    // The values are listed in the struct's declaration order, which the aggregate initialisation
    // relies on.
    return {scale(syncDeadline), scale(pullDeadline), scale(mergeWait), scale(injectionPause), scale(pullWait), scale(slice)};
}

int testSpeedup(const QProcessEnvironment &env)
{
    bool ok = false;
    const int divisor = env.value(QStringLiteral("QUIRA_TEST_SPEEDUP")).toInt(&ok);
    // A value that is not a number, or is outside 1 to 100, gives 1, which means no scaling. Both
    // "abc" and "250" give 1.
    return ok && divisor >= 1 && divisor <= 100 ? divisor : 1;
}

namespace {

void printLine(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

QString fileText(const QString &path)
{
    QFile file(path);
    // A file that is missing or unreadable gives an empty string, so checkMarker then prints the
    // ABSENT line.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Serves the event loop in short slices until the flag is set or the deadline passes.
void waitFor(const bool &done, std::chrono::milliseconds limit, std::chrono::milliseconds slice)
{
    const QDeadlineTimer deadline(limit);
    while (!done && !deadline.hasExpired()) {
        // Each slice runs a fresh nested loop, which a single-shot timer quits. The callbacks run
        // inside exec() and may set done, which is only checked between slices, so the end can lag
        // by up to one slice.
        QEventLoop loop;
        QTimer::singleShot(slice, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString sessionEmail(const CompteSync &accountSync)
{
    const std::optional<Session> session = accountSync.session();
    // Prints "?" when sign-in left no session.
    return session ? session->email : QStringLiteral("?");
}

}

int runAccountSelfTest(const Globals &globals, const ModeChoice &choice, const QProcessEnvironment &env)
{
    const int speedup = testSpeedup(env);
    const AccountSelfTestTimings timings = AccountSelfTestTimings().scaledDown(speedup);
    DataStore store(globals.dataFileURL, globals.defaultCats);
    CompteSync accountSync(store, syncConfiguration(globals, SyncSettings().scaledDown(speedup)));
    // The pull test writes stdout unbuffered, so each line shows the moment it is printed.
    const bool pull = choice.mode == Mode::TestPull;
    if (pull)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    store.ensureDataFile(globals.legacyDataPath);

    bool done = false;
    // Every timer of the chain is parented to steps, so any timer still pending at the deadline is
    // destroyed on return. Its lambdas, which capture locals by reference, then never run.
    QObject steps; // the pull test's timed steps die with it
    // Reads the file on disk, not the store's memory, so the check sees what the sync actually
    // wrote.
    auto checkMarker = [&](const char *marker, const QString &found, const QString &missing) {
        printLine(fileText(globals.dataFileURL).contains(QLatin1String(marker)) ? found : missing);
    };
    // The chain waits mergeWait, checks marker 1, waits injectionPause, pulls with tirer, waits
    // pullWait, checks marker 2 and sets done. With the default timings that is 5000 + 14000 +
    // 4000 = 23000 ms, within the 40000 ms pullDeadline.
    auto pullSteps = [&] {
        QTimer::singleShot(timings.mergeWait, &steps, [&] {
            checkMarker("test-pull-marqueur-1", QStringLiteral("fusion à la connexion : ok"),
                        QStringLiteral("fusion à la connexion : marqueur 1 ABSENT"));
            printLine(QStringLiteral("pret pour injection"));
            QTimer::singleShot(timings.injectionPause, &steps, [&] {
                accountSync.tirer();
                QTimer::singleShot(timings.pullWait, &steps, [&] {
                    checkMarker("test-pull-marqueur-2", QStringLiteral("veille (tirer) : ok"),
                                QStringLiteral("veille (tirer) : marqueur 2 ABSENT"));
                    done = true;
                });
            });
        });
    };

    // A failed sign-in also sets done, so the wait ends at once and the exit status is 0. The
    // printed line carries the failure.
    accountSync.connecter(choice.email, choice.password, [&](std::optional<QString> error) {
        if (error) {
            printLine(QStringLiteral("connexion : ÉCHEC (%1)").arg(*error));
            done = true;
            return;
        }
        printLine(QStringLiteral("connexion : ok (%1)").arg(sessionEmail(accountSync)));
        if (pull) {
            pullSteps();
            return;
        }
        // The push sets done whether it succeeded or not.
        accountSync.pousser([&](bool ok) {
            printLine(ok ? QStringLiteral("synchro : ok") : QStringLiteral("synchro : ÉCHEC"));
            done = true;
        });
    });
    waitFor(done, pull ? timings.pullDeadline : timings.syncDeadline, timings.slice);

    // Sign-out runs in every case, the timeout included.
    accountSync.deconnecter();
    printLine(QStringLiteral("session nettoyée"));
    std::fflush(stdout);
    // Returns 1 only when the deadline passed before any path set done.
    return done ? 0 : 1;
}
