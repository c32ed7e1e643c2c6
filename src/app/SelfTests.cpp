#include "SelfTests.h"

#include "AppDelegate.h"

#include <cstdio>

int runTestWrite(const Globals &globals)
{
    AppDelegate delegate(globals);
    delegate.store().ensureDataFile(globals.legacyDataPath);
    delegate.pendingDate = QStringLiteral("2000-01-01");
    delegate.pendingSlot = QStringLiteral("0700");
    delegate.writeEntry(QStringLiteral("trav-deliv"), std::nullopt);
    std::printf("test-write ok -> %s\n", globals.dataFileURL.toUtf8().constData());
    return 0;
}

int runAccountSelfTest(const ModeChoice &choice)
{
    const char *option = choice.mode == Mode::TestSync ? "--test-sync" : "--test-pull";
    std::fprintf(stderr, "%s : cette version de Quira n’a pas de compte, ce test ne peut pas tourner\n", option);
    return 2;
}
