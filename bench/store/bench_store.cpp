// writeEntry, bumpPopup and the dashboard's edits on data files of growing
// size, each beside the floor of the same machine: reading the same bytes and
// rewriting them atomically (temporary file, fsync, rename), which every
// change must pay. Then one dashboard edit through the route handler, from
// the request's bytes to the answer, the file on disk: the first of a burst
// (which backs the file up first) and one within a burst.
#include "store/AtomicFile.h"
#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "GeneratedDocument.h"
#include "server/Router.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void(int)> &operation)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        operation(i);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    DataStore store(path, defaultCategories(true));

    std::printf("| data file | size | floor: read + atomic rewrite | writeEntry | ratio | bumpPopup | ratio | dashboard edit | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const struct { const char *name; int days; int runs; } sizes[] = {{"1 day", 1, 51}, {"1 year", 365, 21}, {"5 years", 5 * 365, 11}};
    std::vector<std::pair<const char *, std::pair<double, double>>> routeTimes;
    for (const auto &size : sizes) {
        const QByteArray bytes = generatedDocument(size.days);
        AtomicFile::write(path, bytes);

        const double floor = medianMs(size.runs, [&](int) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            AtomicFile::write(path, file.readAll());
        });
        const double write = medianMs(size.runs, [&](int i) {
            store.writeEntry(QStringLiteral("2021-01-01"), QStringLiteral("0930"), QStringLiteral("sport"),
                             QStringLiteral("essai %1").arg(i));
        });
        const double bump = medianMs(size.runs, [&](int) {
            store.bumpPopup(QStringLiteral("2021-01-01"), PanelEvent::Shown);
        });
        const auto edit = [&](int i) {
            DocumentChanges::Change change{};
            change.kind = DocumentChanges::Change::Kind::Set;
            change.date = QStringLiteral("2021-01-02");
            change.slot = QStringLiteral("1000");
            change.category = i % 2 ? QStringLiteral("sport") : QStringLiteral("lecture");
            store.applyChanges({change});
        };
        edit(0); // the burst's backup is taken
        const double edits = medianMs(size.runs, edit);
        std::printf("| %s | %.2f MB | %.2f ms | %.2f ms | %.1f× | %.2f ms | %.1f× | %.2f ms | %.1f× |\n", size.name,
                    double(bytes.size()) / 1e6, floor, write, write / floor, bump, bump / floor, edits, edits / floor);

        // Through the route: parse the request's list, apply it, answer.
        Router router(store, QString());
        const auto request = [&](int i) {
            const QByteArray body = QStringLiteral(R"({"changes":[{"op":"set","date":"2021-01-03","slot":"1100","c":"%1","d":"note %2"}]})")
                                        .arg(i % 2 ? QStringLiteral("sport") : QStringLiteral("film"))
                                        .arg(i)
                                        .toUtf8();
            router.respond(QStringLiteral("PATCH"), QStringLiteral("/data.json"), {}, body);
        };
        // A burst's first edit, its backup folder emptied before each.
        const double first = medianMs(5, [&](int i) {
            QDir(store.backupDirectory()).removeRecursively();
            request(i);
        });
        const double within = medianMs(size.runs, request);
        routeTimes.push_back({size.name, {first, within}});
    }
    std::printf("\n| data file | dashboard edit through the route, first of a burst (backs up) | within a burst |\n");
    std::printf("|---|---:|---:|\n");
    for (const auto &[name, times] : routeTimes)
        std::printf("| %s | %.2f ms | %.2f ms |\n", name, times.first, times.second);
    return 0;
}
