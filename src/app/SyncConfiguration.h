#pragma once

#include "app/Globals.h"
#include "sync/CompteSync.h"
#include "sync/SyncSettings.h"

#include <QUrl>
#include <functional>

// The account sync's configuration for this run: its backend, key and
// session file, and the local server's port the Google sign-in comes back
// to. The Google sign-in opens in `openInBrowser` (empty: nowhere).
CompteSync::Configuration syncConfiguration(const Globals &globals, const SyncSettings &durations = {},
                                            std::function<void(const QUrl &)> openInBrowser = {});
