/*
 * Gets one desktop-wide key chord for the application, through either the global-shortcuts portal
 * or an X11 key grab. `start` probes the portal on the session bus. If the probe fails, or there
 * is no bus, it falls back to `grabOnX11`. The portal path is a chain of requests: `portalCall`
 * sends a method and listens for its Response. `onPortalResponse` first turns a CreateSession
 * answer into `m_portalSession` and sends BindShortcuts, then reads the bound trigger from the
 * second answer. Both paths end in `take`, which publishes the key's text. Presses arrive through
 * `onPortalActivated` (portal) or `nativeEventFilter` (X11), and both emit `activated`.
 */
#include "platform/GlobalShortcut.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <xcb/xcb.h>

// The portal's description of a shortcut to bind: an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
// Makes the type usable in QVariant, so a list of these can travel as a method argument and be
// read back out of a response map.
Q_DECLARE_METATYPE(PortalShortcut)

static QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

static const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

static const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
static const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
static const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
static const QString shortcutId = QStringLiteral("focus-panel");
static const QString defaultText = QStringLiteral("Ctrl+Alt+Q");

// The key Q and the modifiers Ctrl+Alt (Alt is Mod1 on every usual layout).
static constexpr xcb_keysym_t keysymQ = 0x0071;
// Every one of the four grabs uses this chord plus one entry of `locks`.
static constexpr quint16 chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Caps Lock and Num Lock (Mod2) must not stop the key from working: each of
// their combinations is grabbed too, and ignored on arrival.
static constexpr quint16 locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// A press counts when the masked state equals `chord`. For example, Ctrl+Alt+Caps Lock has state
// CONTROL|MOD1|LOCK; masking drops LOCK, which leaves `chord`, so it fires. Ctrl+Alt+Shift keeps
// SHIFT after masking, so it does not.
static constexpr quint16 significant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

static xcb_connection_t *connection()
{
    // Null when there is no GUI application or it is not running on X11. `grabOnX11` then does
    // nothing.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

static xcb_window_t rootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The keycode that gives `keysym` without a shift level, or 0.
static quint8 keycodeOf(xcb_connection_t *c, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    // The number of keycodes the server defines. For example, min 8 and max 255 give 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, quint8(count)), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    quint8 found = 0;
    for (int i = 0; i < count && !found; ++i) {
        // Only the first keysym of each keycode is compared, which is the unshifted level. The
        // keysyms of keycode min+i start at index i*perCode. The loop stops at the first match.
        if (perCode > 0 && keysyms[i * perCode] == keysym)
            found = quint8(setup->min_keycode + i);
    }
    // The reply was allocated by xcb, and the caller must free it.
    free(mapping);
    return found;
}

GlobalShortcut::GlobalShortcut(QObject *parent) : GlobalShortcut(QDBusConnection::sessionBus(), parent) {}

GlobalShortcut::GlobalShortcut(const QDBusConnection &sessionBus, QObject *parent) : QObject(parent), m_bus(sessionBus)
{
    // Lets QtDBus marshal and demarshal the shortcut list used by BindShortcuts and its Response.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

GlobalShortcut::~GlobalShortcut()
{
    // Only an X11 grab has anything to undo here. The filter is removed and all four lock variants
    // are ungrabbed.
    if (!m_grabbed)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t *c = connection()) {
        for (quint16 lock : locks)
            xcb_ungrab_key(c, m_keycode, rootWindow(c), chord | lock);
        xcb_flush(c);
    }
}

void GlobalShortcut::start()
{
    // Without a session bus the portal cannot be reached, so X11 is the only option.
    if (!m_bus.isConnected()) {
        grabOnX11();
        return;
    }
    // Is there a portal with global shortcuts? Asking starts none that is not running.
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    get.setAutoStartService(false);
    // An error reply, meaning no portal, no such interface or a 3000 ms timeout, means the portal
    // is unusable and X11 is tried instead.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> version = *call;
        if (version.isError()) {
            grabOnX11();
            return;
        }
        // Subscribed before the session exists. `onPortalActivated` filters by session and id, so
        // activations belonging to other sessions are ignored.
        m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(onPortalActivated(QDBusMessage)));
        // The `handle_token` equals the token argument. The request path that `portalCall` listens
        // on is built from that token, so the two must stay equal.
        portalCall(QStringLiteral("CreateSession"),
                   {QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("quira_session")},
                                {QStringLiteral("session_handle_token"), QStringLiteral("quira")}}},
                   QStringLiteral("quira_session"));
    });
}

void GlobalShortcut::portalCall(const QString &method, const QList<QVariant> &arguments, const QString &token)
{
    // The answer comes as a Response signal on a request object whose path is
    // known in advance: listen there before asking, so as not to miss it.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // Example: unique name ":1.42" becomes "1_42", which gives
    // "/org/freedesktop/portal/desktop/request/1_42/quira_session".
    m_pendingRequest = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_bus.connect(portalService, m_pendingRequest, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                  this, SLOT(onPortalResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    // Waits up to 10000 ms for the method reply itself. A failed call is treated as response 2, so
    // the Response subscription is dropped and no key is taken.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        if (pending->isError())
            onPortalResponse(2, {});
    });
}

void GlobalShortcut::onPortalResponse(uint response, const QVariantMap &results)
{
    // Each request is listened for only once. Disconnecting first means a later request's path
    // replaces this one cleanly.
    m_bus.disconnect(portalService, m_pendingRequest, QStringLiteral("org.freedesktop.portal.Request"),
                     QStringLiteral("Response"), this, SLOT(onPortalResponse(uint, QVariantMap)));
    // 0 is success; the user's refusal (1) or an error (2) leaves no key.
    if (response != 0)
        return;
    // An empty session means this answers CreateSession. Otherwise it answers BindShortcuts.
    if (m_portalSession.isEmpty()) {
        // An object path in the portal's current version, a string in its first.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        m_portalSession = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
            ? qvariant_cast<QDBusObjectPath>(handle).path()
            : handle.toString();
        // With no usable handle the chain stops here, and `text()` stays empty.
        if (m_portalSession.isEmpty())
            return;
        const QList<PortalShortcut> shortcuts{
            {shortcutId,
             {{QStringLiteral("description"), QStringLiteral("Answer the half-hour panel from the keyboard")},
              {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+q")}}}};
        // The empty string is the parent window argument. The session path goes as an object path,
        // not a plain string.
        portalCall(QStringLiteral("BindShortcuts"),
                   {QVariant::fromValue(QDBusObjectPath(m_portalSession)), QVariant::fromValue(shortcuts), QString(),
                    QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("quira_bind")}}},
                   QStringLiteral("quira_bind"));
        return;
    }
    // The key the desktop bound, as it names it; none bound means none works.
    QList<PortalShortcut> bound;
    // The list arrives as a raw QDBusArgument inside the map and is decoded with the `operator>>`
    // defined above. If the key is missing, `bound` stays empty and no key is taken.
    if (results.contains(QStringLiteral("shortcuts")))
        qvariant_cast<QDBusArgument>(results.value(QStringLiteral("shortcuts"))) >> bound;
    for (const PortalShortcut &shortcut : std::as_const(bound)) {
        const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        // Only this shortcut's entry with a non-empty trigger description is published.
        if (shortcut.id == shortcutId && !trigger.isEmpty())
            take(trigger);
    }
}

void GlobalShortcut::onPortalActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Both the session path and the shortcut id must match. A message with fewer than two
    // arguments is ignored.
    if (arguments.size() >= 2 && qvariant_cast<QDBusObjectPath>(arguments.at(0)).path() == m_portalSession
        && arguments.at(1).toString() == shortcutId)
        Q_EMIT activated();
}

void GlobalShortcut::grabOnX11()
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    // Zero means no keycode gives Q unshifted, so there is nothing to grab.
    m_keycode = keycodeOf(c, keysymQ);
    if (!m_keycode)
        return;
    // One root: desktops have one screen per X server now.
    const xcb_window_t root = rootWindow(c);
    bool refused = false;
    for (quint16 lock : locks) {
        // `xcb_request_check` waits for each grab's outcome, so any refusal is known before the
        // loop ends.
        xcb_generic_error_t *error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, chord | lock, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        refused = refused || error; // BadAccess: another client has the key
        free(error);
    }
    // All or nothing. If any lock variant was refused, every variant is released, so the key never
    // works only with some locks on.
    if (refused) {
        for (quint16 lock : locks)
            xcb_ungrab_key(c, m_keycode, root, chord | lock);
        xcb_flush(c);
        return;
    }
    // The filter is installed only after all grabs succeed. `m_grabbed` tells the destructor to
    // undo them.
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_grabbed = true;
    take(defaultText);
}

void GlobalShortcut::take(const QString &text)
{
    // Both paths publish here. `available` is emitted on every call, even when the text is
    // unchanged.
    m_text = text;
    Q_EMIT available(text);
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Only xcb events can carry the grabbed key.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The mask clears the high bit that marks an event sent by another client, so those presses
    // are matched too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Example: keycode `m_keycode` with state CONTROL|MOD1|MOD2 (Num Lock on) masks to `chord` and
    // emits.
    if (press->detail == m_keycode && (press->state & significant) == chord)
        Q_EMIT activated();
    // Qt still sees the press, and takes its time stamp for the focus request that follows.
    return false;
}
