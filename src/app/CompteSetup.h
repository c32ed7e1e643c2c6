#pragma once

#include "app/Globals.h"
#include "sync/SyncSettings.h"

#include <QUrl>
#include <functional>

// Points the shared account object at this run's backend, key, session file
// and data file. The Google sign-in opens in `ouvrirNavigateur` (empty: the
// desktop's default browser).
void configurerCompteSync(const Globals &globals, const SyncSettings &durees = {},
                          std::function<void(const QUrl &)> ouvrirNavigateur = {});
