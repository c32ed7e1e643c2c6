#pragma once

// Routes Qt's messages (qInfo, qWarning…) to stderr and to syslog, where
// journald collects them: one line per event, no level prefix.
namespace SystemLog {

void install();

}
