// quira-standin-backend [--google <user id>] [--allow-redirect <pattern>] [--change-log on]…
//                       <api key> <port> [<e-mail> <password> <user id>]…
// Serves the stand-in backend on 127.0.0.1 until interrupted, so that the
// account self-tests and the site's browser test can run against it.
// --google: whom the Google sign-in signs in (nobody: it is denied);
// --allow-redirect: one more address the sign-in may return to ("*" a wildcard);
// --change-log on: the backend has the change-list functions and their log.
#include "StandInBackend.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString googleUser;
    QStringList redirects;
    bool changeLog = false;
    while (args.size() >= 2 && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst(), value = args.takeFirst();
        if (option == QLatin1String("--google"))
            googleUser = value;
        else if (option == QLatin1String("--allow-redirect"))
            redirects.append(value);
        else if (option == QLatin1String("--change-log") && value == QLatin1String("on"))
            changeLog = true;
        else
            args = {};
    }
    if (args.size() < 2 || (args.size() - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: quira-standin-backend [--google <user id>] [--allow-redirect <pattern>] [--change-log on]... "
                             "<api key> <port> [<e-mail> <password> <user id>]...\n");
        return 2;
    }
    StandInBackend backend(args[0].toUtf8());
    backend.googleUserId = googleUser;
    backend.redirectAllowList += redirects;
    backend.changeLog = changeLog;
    for (qsizetype i = 2; i + 2 < args.size(); i += 3)
        backend.addUser(args[i], args[i + 1], args[i + 2]);
    if (!backend.listen(static_cast<quint16>(args[1].toUInt()))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(args[1]));
        return 1;
    }
    std::printf("%s\n", qPrintable(backend.url()));
    std::fflush(stdout);
    return app.exec();
}
