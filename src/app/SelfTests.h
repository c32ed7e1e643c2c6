#pragma once

#include "app/CommandLine.h"
#include "app/Globals.h"

#include <QProcessEnvironment>
#include <chrono>

// The command-line self-tests; each returns the process's exit status.

// Writes one fixed entry (2000-01-01, slot 0700, "trav-deliv") and prints the
// data file's path.
int runTestWrite(const Globals &globals);

// "--restore <file>": puts a backup (a path, or a name in the backups folder)
// back as the data file; the current file first becomes a backup. Prints what
// the restored file holds and exits 0, or says why not and exits 1, the data
// file untouched: a link, anything but a regular file, a file that is or
// inflates too large, or one that is not a data file is refused.
int runRestore(const Globals &globals, const QString &file);

// The waits of "--test-sync" and "--test-pull".
struct AccountSelfTestTimings {
    std::chrono::milliseconds syncDeadline{20000};
    std::chrono::milliseconds pullDeadline{40000};
    std::chrono::milliseconds mergeWait{5000};      // sign-in → the merge is checked
    std::chrono::milliseconds injectionPause{14000}; // the operator changes the remote copy
    std::chrono::milliseconds pullWait{4000};       // tirer → its result is checked
    std::chrono::milliseconds slice{200};           // event loop slices while waiting

    AccountSelfTestTimings scaledDown(int divisor) const;
};

// QUIRA_TEST_SPEEDUP, for the project's own tests only: every wait of the
// account self-tests and of the sync divided by this whole number (1 to 100).
int testSpeedup(const QProcessEnvironment &env);

// "--test-sync" signs in and pushes; "--test-pull" signs in, checks the
// merge, pauses for a remote change and pulls. Each prints one line per
// outcome, signs out and exits 0 when its sequence reached its end before
// the deadline, 1 otherwise.
int runAccountSelfTest(const Globals &globals, const ModeChoice &choice, const QProcessEnvironment &env);
