#include "platform/SystemLog.h"

#include <QString>
#include <cstdio>
#include <syslog.h>

namespace SystemLog {

static void writeLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = message.toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    const int priority = type == QtDebugMsg ? LOG_DEBUG : type == QtInfoMsg ? LOG_INFO : LOG_WARNING;
    syslog(priority, "%s", line.constData());
    if (type == QtFatalMsg)
        std::abort();
}

void install()
{
    openlog("quira", LOG_PID, LOG_USER);
    qInstallMessageHandler(writeLine);
}

}
