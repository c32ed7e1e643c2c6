#pragma once

#include "CommandLine.h"
#include "Globals.h"

// The command-line self-tests; each returns the process's exit status.

// Writes one fixed entry (2000-01-01, slot 0700, "trav-deliv") and prints the
// data file's path.
int runTestWrite(const Globals &globals);

// "--test-sync" and "--test-pull" need the account, which this build lacks:
// they say so and fail rather than pretend.
int runAccountSelfTest(const ModeChoice &choice);
