#include "platform/GlobalShortcut.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

// The key Q and the modifiers Ctrl+Alt (Alt is Mod1 on every usual layout).
static constexpr xcb_keysym_t keysymQ = 0x0071;
static constexpr quint16 chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Caps Lock and Num Lock (Mod2) must not stop the key from working: each of
// their combinations is grabbed too, and ignored on arrival.
static constexpr quint16 locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
static constexpr quint16 significant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

static xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The keycode that gives `keysym` without a shift level, or 0.
static quint8 keycodeOf(xcb_connection_t *c, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, quint8(count)), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    quint8 found = 0;
    for (int i = 0; i < count && !found; ++i) {
        if (perCode > 0 && keysyms[i * perCode] == keysym)
            found = quint8(setup->min_keycode + i);
    }
    free(mapping);
    return found;
}

GlobalShortcut::GlobalShortcut(QObject *parent) : QObject(parent) {}

GlobalShortcut::~GlobalShortcut()
{
    if (!m_taken)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t *c = connection()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (quint16 lock : locks)
            xcb_ungrab_key(c, m_keycode, root, chord | lock);
        xcb_flush(c);
    }
}

bool GlobalShortcut::start()
{
    xcb_connection_t *c = connection();
    if (!c || m_taken)
        return m_taken;
    m_keycode = keycodeOf(c, keysymQ);
    if (!m_keycode)
        return false;
    // A grab on every screen's root would be needed on a multi-screen X
    // server of old; one root is what desktops have now.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    bool refused = false;
    for (quint16 lock : locks) {
        xcb_generic_error_t *error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, chord | lock, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        refused = refused || error; // BadAccess: another client has the key
        free(error);
    }
    if (refused) {
        for (quint16 lock : locks)
            xcb_ungrab_key(c, m_keycode, root, chord | lock);
        xcb_flush(c);
        return false;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_taken = true;
    return true;
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    if (press->detail == m_keycode && (press->state & significant) == chord)
        Q_EMIT activated();
    // Qt still sees the press, and takes its time stamp for the focus request that follows.
    return false;
}
