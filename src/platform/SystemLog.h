#pragma once

#include <QString>

// Routes Qt's messages (qInfo, qWarning…) to stderr and to syslog, where
// journald collects them: one line per event, no level prefix.
namespace SystemLog {

void install();

// `text` with every character removed that could end a line or disguise one
// in a terminal or a log viewer: control characters (line breaks, escape
// sequences' ESC, C1 controls), line and paragraph separators, and the
// bidirectional overrides and isolates. What comes from outside (the session
// bus, the backend, a file name) cannot forge a line of its own this way.
QString oneLine(const QString &text);

}
