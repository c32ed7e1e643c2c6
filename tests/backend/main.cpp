// quira-standin-backend <api key> <port> [<e-mail> <password> <user id>]…
// Serves the stand-in backend on 127.0.0.1 until interrupted, so that the
// account self-tests can be run by hand against it.
#include "StandInBackend.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args.size() - 3) % 3 != 0) {
        std::fprintf(stderr, "usage: quira-standin-backend <api key> <port> [<e-mail> <password> <user id>]...\n");
        return 2;
    }
    StandInBackend backend(args[1].toUtf8());
    for (qsizetype i = 3; i + 2 < args.size(); i += 3)
        backend.addUser(args[i], args[i + 1], args[i + 2]);
    if (!backend.listen(static_cast<quint16>(args[2].toUInt()))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(args[2]));
        return 1;
    }
    std::printf("%s\n", qPrintable(backend.url()));
    std::fflush(stdout);
    return app.exec();
}
