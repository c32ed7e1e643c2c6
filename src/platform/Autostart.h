#pragma once

#include <QString>
#include <QStringList>

// Launch at login through XDG autostart: a desktop entry in
// $XDG_CONFIG_HOME/autostart that runs this executable.
namespace Autostart {

QString entryPath(); // $XDG_CONFIG_HOME/autostart/quira.desktop

// On only when the entry exists, runs `executable`, and is neither hidden
// nor switched off for GNOME.
bool isEnabled(const QString &entryPath, const QString &executable);
// Writes the entry atomically; false when it could not be written.
bool enable(const QString &entryPath, const QString &executable);
// Removes the entry; false when it is still there.
bool disable(const QString &entryPath);

// The Exec value that runs `executable` with no argument: quoted, with the
// characters the desktop entry format reserves escaped.
QString execValue(const QString &executable);
// The program and arguments an Exec value runs (the reverse of execValue).
QStringList execArguments(const QString &value);

}
