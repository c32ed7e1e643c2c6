#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;

// One desktop-wide key that brings the keyboard to Quira's panel from
// whatever application has it. Where the desktop offers the global-shortcuts
// portal (xdg-desktop-portal on the session bus) the key is asked of it, as
// Ctrl+Alt+Q unless the user binds another; elsewhere on X11 Ctrl+Alt+Q is a
// key grab on the root window. When neither works (the key is another
// client's, no portal, no X11) there is none: text() stays empty, so that
// nothing offers a key that does nothing.
class GlobalShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit GlobalShortcut(QObject *parent = nullptr);
    // Asks the portal on the given bus instead of the session bus (tests).
    explicit GlobalShortcut(const QDBusConnection &sessionBus, QObject *parent = nullptr);
    ~GlobalShortcut() override;

    // Asks for the key; `available` tells when it is Quira's.
    void start();
    // The key as the desktop names it ("Ctrl+Alt+Q"); empty while there is none.
    QString text() const { return m_text; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void available(const QString &text);
    void activated();

private Q_SLOTS:
    void onPortalResponse(uint response, const QVariantMap &results);
    void onPortalActivated(const QDBusMessage &message);

private:
    // The portal's steps: a session, then the key bound in it.
    void portalCall(const QString &method, const QList<QVariant> &arguments, const QString &token);
    void grabOnX11();
    void take(const QString &text);

    QDBusConnection m_bus;
    QString m_text;
    QString m_portalSession;      // the session's object path, once created
    QString m_pendingRequest;     // the request whose Response comes next
    bool m_grabbed = false;
    quint8 m_keycode = 0;
};
