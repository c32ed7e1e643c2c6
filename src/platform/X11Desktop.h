#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

class QWindow;

// What Quira needs of the X11 desktop that Qt does not offer. Every function
// is harmless on another platform (offscreen tests): it does nothing and
// answers false.
namespace X11Desktop {

// Qt cannot place a window on Wayland, so a Wayland session runs Quira
// through XWayland: "xcb" when Wayland is in use, an X display is there and
// the user has not chosen a platform; empty otherwise.
QByteArray platformOverride(const QProcessEnvironment &env);

bool isX11();

// _NET_WM_DESKTOP 0xFFFFFFFF: the window shows on every virtual desktop.
// Call before the window is first shown.
void setOnAllDesktops(QWindow *window);

// A compositing manager owns _NET_WM_CM_S<screen>; without one, translucent
// windows show black where they should be clear.
bool compositingManagerRunning();

// An X11 tray (system tray protocol) owns _NET_SYSTEM_TRAY_S<screen>.
bool trayManagerPresent();

// Whether `event` (an xcb event) announces a new owner of a manager
// selection such as the tray's. Receiving them needs watchRootWindow().
bool isManagerAnnouncement(const void *event);
void watchRootWindow();

}
