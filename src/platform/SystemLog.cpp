/*
 * Installs a Qt message handler that flattens each message to one line with oneLine, then writes
 * it to stderr and to syslog under the ident quira.
 */
#include "platform/SystemLog.h"

#include <cstdio>
#include <syslog.h>

namespace SystemLog {

QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const char16_t code = c.unicode();
        const bool bidiControl = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || bidiControl)
            continue;
        line += c;
    }
    return line;
}

// Every message passes here, so that no line can be forged whatever a
// message was made from.
static void writeLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = oneLine(message).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    // Debug and info keep their syslog levels; warning, critical and fatal all go out as
    // LOG_WARNING.
    const int priority = type == QtDebugMsg ? LOG_DEBUG : type == QtInfoMsg ? LOG_INFO : LOG_WARNING;
    syslog(priority, "%s", line.constData());
    // This handler replaces Qt's own, so the abort on a fatal message has to happen here.
    if (type == QtFatalMsg)
        std::abort();
}

void install()
{
    openlog("quira", LOG_PID, LOG_USER);
    qInstallMessageHandler(writeLine);
}

}
