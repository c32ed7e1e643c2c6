#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QDBusServiceWatcher;

// Tells when a system tray exists to show Quira's icon in.
//
// Qt decides once per process whether a StatusNotifierItem host exists, the
// first time a tray icon is made, and never notices one that appears later
// (at login the host often comes after the applications). So the icon is
// made only once a host is there: a StatusNotifierItem host registered with
// org.kde.StatusNotifierWatcher on the session bus, or an X11 tray (the
// embedding protocol). Without a session bus the X11 tray is the only kind,
// and Qt itself embeds the icon when such a tray appears later.
class TrayHostWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TrayHostWatcher(QObject *parent = nullptr);
    ~TrayHostWatcher() override;

    // Emits hostAvailable now when a tray is there, else later once one is.
    // Writes one log line when there is none yet.
    void start();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void hostAvailable();

private Q_SLOTS:
    void checkStatusNotifierHost();

private:
    void found();
    bool m_found = false;
    bool m_filtering = false;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
};
