/*
 * Answers X11 questions through Qt's own xcb connection, found via QX11Application; with none,
 * each function returns false or does nothing. Manager selections named with the default screen's
 * number reveal a compositor or a tray, and watchRootWindow with isManagerAnnouncement lets a
 * caller see a new manager appear.
 */
#include "platform/X11Desktop.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

namespace X11Desktop {

QByteArray platformOverride(const QProcessEnvironment &env)
{
    // contains, not value: a QT_QPA_PLATFORM set even to an empty string counts as the user's
    // choice.
    if (env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    const bool wayland = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    const bool x11 = !env.value(QStringLiteral("DISPLAY")).isEmpty();
    return wayland && x11 ? QByteArrayLiteral("xcb") : QByteArray();
}

static xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool isX11()
{
    return connection() != nullptr;
}

static xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb replies are allocated with malloc and must be freed by the caller; free accepts a null
    // reply.
    free(reply);
    return a;
}

static xcb_screen_t *defaultScreen(xcb_connection_t *c, int *number)
{
    // Qt opened the display named by DISPLAY; its screen number is the default one.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    *number = dot > colon ? display.mid(dot + 1).toInt() : 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < *number && it.rem; ++i)
        xcb_screen_next(&it);
    // Null when the server has fewer screens than the number asks for.
    return it.rem ? it.data : nullptr;
}

static bool selectionOwned(const char *prefix)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    int number = 0;
    if (!defaultScreen(c, &number))
        return false;
    // For screen 0 the tray's selection is _NET_SYSTEM_TRAY_S0.
    const xcb_atom_t selection = atom(c, QByteArray(prefix) + QByteArray::number(number));
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

void setOnAllDesktops(QWindow *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return;
    const uint32_t all = 0xFFFFFFFF;
    // One 32-bit CARDINAL value replaces any earlier desktop number.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom(c, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(c);
}

bool compositingManagerRunning()
{
    return selectionOwned("_NET_WM_CM_S");
}

bool trayManagerPresent()
{
    return selectionOwned("_NET_SYSTEM_TRAY_S");
}

void watchRootWindow()
{
    xcb_connection_t *c = connection();
    int number = 0;
    xcb_screen_t *screen = c ? defaultScreen(c, &number) : nullptr;
    if (!screen)
        return;
    // Add to the events Qt already asked for on the root window, never replace them.
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, screen->root), nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    free(attributes);
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

bool isManagerAnnouncement(const void *event)
{
    const auto *generic = static_cast<const xcb_generic_event_t *>(event);
    // The top bit marks an event sent by another client, as MANAGER announcements are, so it is
    // masked off before comparing.
    if ((generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    xcb_connection_t *c = connection();
    // Interned once, on the first call, and reused afterwards.
    static const xcb_atom_t manager = c ? atom(c, "MANAGER") : xcb_atom_t(XCB_ATOM_NONE);
    return manager != XCB_ATOM_NONE && static_cast<const xcb_client_message_event_t *>(event)->type == manager;
}

}
