// Serves a year of answers from a temporary data directory, for a load
// generator to measure: writes the data file (365 days of 48 slots), starts
// the local server on a port the system chooses, prints that port and then
// the data file's path, each on its own line, and runs until killed.
#include "store/DataDocument.h"
#include "server/LocalServer.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTime>
#include <cstdio>

static QJsonObject yearOfAnswers(const QList<Category> &categories)
{
    QJsonObject document = DataDocument::defaultDocument(categories);
    QJsonObject days;
    const QDate first(2025, 1, 1);
    for (int d = 0; d < 365; ++d) {
        QJsonObject day;
        for (int slot = 0; slot < 48; ++slot) {
            const QString key = QTime(slot / 2, slot % 2 * 30).toString(QStringLiteral("HHmm"));
            QJsonObject entry{{QStringLiteral("c"), categories.at((d + slot) % categories.size()).id}};
            if (slot % 8 == 0)
                entry.insert(QStringLiteral("d"), QStringLiteral("note du créneau %1").arg(slot));
            day.insert(key, entry);
        }
        days.insert(first.addDays(d).toString(QStringLiteral("yyyy-MM-dd")), day);
    }
    document.insert(QStringLiteral("days"), days);
    return document;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QList<Category> categories = defaultCategories(true);
    DataStore store(dir.filePath(QStringLiteral("data.json")), categories);
    if (!store.replaceDocument(DataDocument::serialize(yearOfAnswers(categories))))
        return 1;

    LocalServer server(store, 0);
    if (!server.start())
        return 1;
    std::fprintf(stderr, "data file: %lld bytes, 17520 slots\n", static_cast<long long>(store.readBytes()->size()));
    std::printf("%u\n%s\n", static_cast<unsigned>(server.serverPort()), qPrintable(store.path()));
    std::fflush(stdout);
    return app.exec();
}
