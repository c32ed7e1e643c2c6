// How late the wall-clock timer fires: the half-hour period shortened to
// `period` seconds, each firing aimed 0.2 s after a boundary as the half-hour
// timer is, re-armed from its own handler; the lateness of each firing after
// its aim, in milliseconds.
//   bench_punctuality [firings = 50] [period seconds = 2]
#include "platform/WallClockTimer.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

static qint64 realtimeUs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int firings = argc > 1 ? std::atoi(argv[1]) : 50;
    const qint64 periodMs = (argc > 2 ? std::atoi(argv[2]) : 2) * 1000;

    WallClockTimer timer;
    std::vector<double> lateMs;
    qint64 aimMs = 0;
    const auto arm = [&] {
        const qint64 nowMs = realtimeUs() / 1000;
        aimMs = (nowMs / periodMs + 1) * periodMs + 200;
        timer.arm(QDateTime::fromMSecsSinceEpoch(aimMs));
    };
    QObject::connect(&timer, &WallClockTimer::fired, [&] {
        lateMs.push_back(double(realtimeUs() - aimMs * 1000) / 1000.0);
        if (int(lateMs.size()) == firings)
            app.quit();
        else
            arm();
    });
    arm();
    app.exec();

    std::sort(lateMs.begin(), lateMs.end());
    const auto at = [&](double q) { return lateMs[std::min(lateMs.size() - 1, size_t(q * double(lateMs.size())))]; };
    std::printf("| firings | period | median late | 99th percentile late | worst |\n|---:|---:|---:|---:|---:|\n");
    std::printf("| %d | %lld s | %.2f ms | %.2f ms | %.2f ms |\n", firings, periodMs / 1000, at(0.5), at(0.99), lateMs.back());
    return 0;
}
