#include "AppDelegate.h"
#include "CommandLine.h"
#include "Globals.h"
#include "SelfTests.h"
#include "SystemLog.h"
#include "X11Desktop.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

int main(int argc, char *argv[])
{
    SystemLog::install();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    setGlobals(Globals::fromEnvironment(QProcessEnvironment::systemEnvironment(), QDir::currentPath()));

    const ModeChoice choice = choisirMode(arguments);
    switch (choice.mode) {
    case Mode::TestSync:
    case Mode::TestPull: {
        QCoreApplication app(argc, argv);
        return runAccountSelfTest(choice);
    }
    case Mode::TestWrite: {
        QCoreApplication app(argc, argv);
        return runTestWrite(globals());
    }
    case Mode::Normal:
        break;
    }

    // Qt cannot place a window on Wayland: the panel goes through XWayland.
    if (const QByteArray platform = X11Desktop::platformOverride(QProcessEnvironment::systemEnvironment()); !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // no main window: closing the panel must not quit
    AppDelegate delegate(globals());
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    app.exec();
    return 0;
}
