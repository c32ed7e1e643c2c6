/*
 * Entry point. It installs the system log, sets the globals from the environment and working
 * directory, and picks a mode from the arguments. The self-test, restore and command modes each
 * run under a QCoreApplication and return their own status without building any widgets. Only the
 * normal mode builds a QApplication, with an optional platform override. It then hands control to
 * AppDelegate through the event loop, which it starts.
 */
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Globals.h"
#include "update/SelfUpdate.h"
#include "app/SelfTests.h"
#include "cli/CommandRunner.h"
#include "platform/SystemLog.h"
#include "platform/X11Desktop.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimeZone>
#include <QTimer>
#include <vector>

int main(int argc, char *argv[])
{
    SystemLog::install();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The globals are set before any mode runs, since every branch below reads them.
    setGlobals(Globals::fromEnvironment(QProcessEnvironment::systemEnvironment(), QDir::currentPath()));

    const ModeChoice choice = chooseMode(arguments);
    switch (choice.mode) {
    case Mode::TestSync:
    case Mode::TestPull: {
        // A core application gives the event loop and timers without needing a display.
        QCoreApplication app(argc, argv);
        return runAccountSelfTest(globals(), choice, QProcessEnvironment::systemEnvironment());
    }
    case Mode::TestWrite: {
        QCoreApplication app(argc, argv);
        return runTestWrite(globals());
    }
    case Mode::Restore: {
        QCoreApplication app(argc, argv);
        return runRestore(globals(), choice.file);
    }
    case Mode::Command: {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout), err(stderr);
        const Globals &g = globals();
        // The whole argument list goes on, program name included, because CommandRunner reads the
        // command at index 1.
        return CommandRunner::run({g.dataFileURL, g.legacyDataPath, g.defaultCats, g.serverPort, QDateTime::currentDateTime(),
                                   QTimeZone::systemTimeZone(), out, err},
                                  arguments);
    }
    case Mode::Normal:
        break;
    }

    // Qt cannot place a window on Wayland: the panel goes through XWayland.
    // Given as an argument, not in the environment, so that the programs
    // Quira opens (a browser) keep the session's own platform.
    std::vector<char *> qtArguments(argv, argv + argc);
    // An empty result means no override, and the arguments stay as given.
    QByteArray platform = X11Desktop::platformOverride(QProcessEnvironment::systemEnvironment());
    // A named local array whose storage stays valid as long as main runs; QApplication needs its
    // argv strings to outlive it.
    char platformOption[] = "-platform";
    if (!platform.isEmpty())
        qtArguments.insert(qtArguments.end(), {platformOption, platform.data()});
    // The count excludes the null terminator pushed next.
    int qtArgumentCount = int(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication app(qtArgumentCount, qtArguments.data());
    app.setQuitOnLastWindowClosed(false); // no main window: closing the panel must not quit
    AppSettings settings;
    settings.launchAction = choice.action;
    // The same speedup as the self-tests scales the sync's durations.
    settings.syncDurations = SyncSettings().scaledDown(testSpeedup(QProcessEnvironment::systemEnvironment()));
    // When started with the self-update's restart option, instanceWait is set to
    // SelfUpdate::restartWait.
    if (arguments.contains(QLatin1String(SelfUpdate::restartOption)))
        settings.instanceWait = SelfUpdate::restartWait;
    AppDelegate delegate(globals(), std::move(settings));
    // A zero-delay single shot runs applicationDidFinishLaunching only once exec() has started the
    // event loop.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    app.exec();
    // Returns 0 whatever exec() returned.
    return 0;
}
