#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Quira on the session bus, as the desktop expects a running application to
// be: the name "app.quira.Quira" serving org.freedesktop.Application at
// /app/quira/Quira. A copy launched again (the application menu, an action of
// the desktop entry) hands its request to the running one this way and quits.
class ApplicationBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static QString serviceName() { return QStringLiteral("app.quira.Quira"); }
    static QString objectPath() { return QStringLiteral("/app/quira/Quira"); }
    // The desktop entry's actions.
    static QString openDashboard() { return QStringLiteral("open-dashboard"); }
    static QString scoreNow() { return QStringLiteral("score-now"); }

    explicit ApplicationBus(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~ApplicationBus() override;

    // Serves the interface under the well-known name; false without a session
    // bus or when another process owns the name.
    bool publish();

    // From a copy launched again: asks the running copy for `action` (empty:
    // plain activation). False when no copy answered within `timeoutMs`.
    static bool request(const QString &action, const QDBusConnection &bus = QDBusConnection::sessionBus(),
                        int timeoutMs = 5000);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    // Launched again with nothing asked (Activate) or with one of the actions.
    void activated();
    void actionRequested(const QString &action);

private:
    QDBusConnection m_bus;
    bool m_published = false;
};
