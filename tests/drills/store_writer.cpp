// Answers slots one after another into a data file, printing "ack N" once
// answer N is stored: the crash drill kills it at random moments.
//   store_writer <data file> <first answer number>
#include "store/DataStore.h"

#include <QCoreApplication>
#include <QDate>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const DataStore store(QString::fromLocal8Bit(argv[1]), defaultCategories(true));
    for (int n = std::atoi(argv[2]);; ++n) {
        const QString date = QDate(2026, 1, 1).addDays(n / 48).toString(Qt::ISODate);
        const QString slot = QStringLiteral("%1%2").arg(n % 48 / 2, 2, 10, QLatin1Char('0')).arg(n % 2 * 30, 2, 10, QLatin1Char('0'));
        if (!store.writeEntry(date, slot, QStringLiteral("sport"), QStringLiteral("answer %1").arg(n)))
            return 1;
        std::printf("ack %d\n", n);
        std::fflush(stdout);
    }
}
