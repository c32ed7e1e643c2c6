/*
 * Publishes this object on the session bus under a fixed name and path, exporting only its
 * Q_SCRIPTABLE slots. Incoming Activate, Open and ActivateAction calls become the activated and
 * actionRequested signals. request is the client side: another process calls the same interface
 * and learns whether a running copy replied.
 */
#include "platform/ApplicationBus.h"

#include "platform/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>

ApplicationBus::ApplicationBus(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

ApplicationBus::~ApplicationBus()
{
    // Only a fully published object is unregistered, because m_published is set only after both
    // the object and the name succeed.
    if (!m_published)
        return;
    m_bus.unregisterObject(objectPath());
    m_bus.unregisterService(serviceName());
}

bool ApplicationBus::publish()
{
    if (m_published)
        return true;
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots))
        return false;
    // When the name is taken the object is unregistered again, so a failed publish leaves nothing
    // behind and can be tried once more.
    if (!m_bus.registerService(serviceName())) {
        m_bus.unregisterObject(objectPath());
        return false;
    }
    m_published = true;
    return true;
}

bool ApplicationBus::request(const QString &action, const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    const QString interface = QStringLiteral("org.freedesktop.Application");
    // Activate takes only the platform-data dictionary. ActivateAction takes the action name, an
    // empty parameter list and that dictionary.
    QDBusMessage call = action.isEmpty()
        ? QDBusMessage::createMethodCall(serviceName(), objectPath(), interface, QStringLiteral("Activate"))
        : QDBusMessage::createMethodCall(serviceName(), objectPath(), interface, QStringLiteral("ActivateAction"));
    if (action.isEmpty())
        call << QVariantMap();
    else
        call << action << QVariantList() << QVariantMap();
    // Only a method reply counts. An error reply, a name with no owner or a timeout all give
    // false.
    return bus.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

void ApplicationBus::Activate(const QVariantMap &)
{
    Q_EMIT activated();
}

// Quira opens no documents: being handed some is a plain activation.
void ApplicationBus::Open(const QStringList &, const QVariantMap &)
{
    Q_EMIT activated();
}

void ApplicationBus::ActivateAction(const QString &name, const QVariantList &, const QVariantMap &)
{
    if (name != openDashboard() && name != scoreNow()) {
        // Any program of the session can send any name: it stays on its line.
        qWarning().noquote() << QStringLiteral("Quira : action inconnue demandée sur le bus : %1").arg(SystemLog::oneLine(name));
        // A direct C++ call has no D-Bus message to answer. A bus caller gets InvalidArgs, which
        // makes its request() return false.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown action: %1").arg(name));
        return;
    }
    Q_EMIT actionRequested(name);
}
