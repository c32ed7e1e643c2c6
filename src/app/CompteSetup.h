#pragma once

#include "Globals.h"
#include "SyncSettings.h"

// Points the shared account object at this run's backend, key, session file
// and data file.
void configurerCompteSync(const Globals &globals, const SyncSettings &durees = {});
