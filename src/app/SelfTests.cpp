#include "app/SelfTests.h"

#include "app/CompteSetup.h"
#include "sync/CompteSync.h"
#include "platform/Langue.h"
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
    // The write asks the account for a push: it must know this run's session file.
    configurerCompteSync(globals);
    const DataStore store(globals.dataFileURL, globals.defaultCats);
    store.ensureDataFile(globals.legacyDataPath);
    if (store.writeEntry(QStringLiteral("2000-01-01"), QStringLiteral("0700"), QStringLiteral("trav-deliv"), std::nullopt))
        CompteSync::shared().planifier();
    std::printf("test-write ok -> %s\n", globals.dataFileURL.toUtf8().constData());
    return 0;
}

int runRestore(const Globals &globals, const QString &file)
{
    const DataStore store(globals.dataFileURL, globals.defaultCats);
    // A path from where the command runs, else a name in the backups folder.
    const QString copy = QFileInfo::exists(file) ? QFileInfo(file).absoluteFilePath() : file;
    const QString problem = store.restoreBackup(copy);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(L(QStringLiteral("Restauration impossible : %1. Rien n’a changé."),
                                                      QStringLiteral("Cannot restore: %1. Nothing changed.")).arg(problem)));
        return 1;
    }
    const auto [answers, days] = Backups::summary(QJsonDocument::fromJson(store.readBytes().value_or(QByteArray())).object());
    std::printf("%s\n", qUtf8Printable(L(QStringLiteral("Restauré : %1 (%2 réponses, %3 jours). Le fichier remplacé est gardé dans %4"),
                                         QStringLiteral("Restored: %1 (%2 answers, %3 days). The file it replaced is kept in %4"))
                                           .arg(file).arg(answers).arg(days).arg(store.backupDirectory())));
    return 0;
}

AccountSelfTestTimings AccountSelfTestTimings::scaledDown(int divisor) const
{
    if (divisor < 2)
        return *this;
    auto scale = [divisor](std::chrono::milliseconds d) { return std::max(d / divisor, std::chrono::milliseconds(1)); };
    return {scale(syncDeadline), scale(pullDeadline), scale(mergeWait), scale(injectionPause), scale(pullWait), scale(slice)};
}

int testSpeedup(const QProcessEnvironment &env)
{
    bool ok = false;
    const int divisor = env.value(QStringLiteral("QUIRA_TEST_SPEEDUP")).toInt(&ok);
    return ok && divisor >= 1 && divisor <= 100 ? divisor : 1;
}

namespace {

void afficher(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

QString texteDuFichier(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Serves the event loop in short slices until the flag is set or the deadline passes.
void attendre(const bool &fini, std::chrono::milliseconds limite, std::chrono::milliseconds tranche)
{
    const QDeadlineTimer deadline(limite);
    while (!fini && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(tranche, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString emailDeSession(const CompteSync &compte)
{
    const std::optional<Session> session = compte.session();
    return session ? session->email : QStringLiteral("?");
}

}

int runAccountSelfTest(const Globals &globals, const ModeChoice &choice, const QProcessEnvironment &env)
{
    const int speedup = testSpeedup(env);
    const AccountSelfTestTimings temps = AccountSelfTestTimings().scaledDown(speedup);
    configurerCompteSync(globals, SyncSettings().scaledDown(speedup));
    CompteSync &compte = CompteSync::shared();
    const bool pull = choice.mode == Mode::TestPull;
    if (pull)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    DataStore(globals.dataFileURL, globals.defaultCats).ensureDataFile(globals.legacyDataPath);

    bool fini = false;
    QObject etapes; // the pull test's timed steps die with it
    auto verifierMarqueur = [&](const char *marqueur, const QString &ok, const QString &absent) {
        afficher(texteDuFichier(globals.dataFileURL).contains(QLatin1String(marqueur)) ? ok : absent);
    };
    auto etapesTirage = [&] {
        QTimer::singleShot(temps.mergeWait, &etapes, [&] {
            verifierMarqueur("test-pull-marqueur-1", QStringLiteral("fusion à la connexion : ok"),
                             QStringLiteral("fusion à la connexion : marqueur 1 ABSENT"));
            afficher(QStringLiteral("pret pour injection"));
            QTimer::singleShot(temps.injectionPause, &etapes, [&] {
                compte.tirer();
                QTimer::singleShot(temps.pullWait, &etapes, [&] {
                    verifierMarqueur("test-pull-marqueur-2", QStringLiteral("veille (tirer) : ok"),
                                     QStringLiteral("veille (tirer) : marqueur 2 ABSENT"));
                    fini = true;
                });
            });
        });
    };

    compte.connecter(choice.email, choice.password, [&](std::optional<QString> erreur) {
        if (erreur) {
            afficher(QStringLiteral("connexion : ÉCHEC (%1)").arg(*erreur));
            fini = true;
            return;
        }
        afficher(QStringLiteral("connexion : ok (%1)").arg(emailDeSession(compte)));
        if (pull) {
            etapesTirage();
            return;
        }
        compte.pousser([&](bool ok) {
            afficher(ok ? QStringLiteral("synchro : ok") : QStringLiteral("synchro : ÉCHEC"));
            fini = true;
        });
    });
    attendre(fini, pull ? temps.pullDeadline : temps.syncDeadline, temps.slice);

    compte.deconnecter();
    afficher(QStringLiteral("session nettoyée"));
    std::fflush(stdout);
    return fini ? 0 : 1;
}
