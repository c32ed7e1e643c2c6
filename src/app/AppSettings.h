#pragma once

#include "platform/Autostart.h"
#include "scoring/ScoringDurations.h"
#include "sync/SyncSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

// What the application object takes from its surroundings besides the
// process-wide constants. The defaults are the product's; tests replace the
// clock, the browser and the delays.
struct AppSettings {
    ScoringDurations durations;
    SyncSettings syncDurations;
    // The wall clock the timer and the slots are computed from.
    std::function<QDateTime()> clock = &QDateTime::currentDateTime;
    // How addresses reach the browser.
    std::function<void(const QUrl &)> openInBrowser = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    // What the command line asked of this start ("open-dashboard",
    // "score-now" or nothing); a copy launched again passes it on to the
    // running one.
    QString launchAction;
    // How long the launch waits for another copy to let go of the
    // single-instance lock: nothing, unless Quira's own restart started this copy.
    std::chrono::milliseconds instanceWait{0};
    // The launch-at-login entry and the executable it starts.
    QString autostartEntry = Autostart::entryPath();
    QString autostartExecutable = QCoreApplication::applicationFilePath();
};
