#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

// One desktop-wide key, Ctrl+Alt+Q, that brings the keyboard to Quira's
// panel from whatever application has it. On X11 it is a key grab on the
// root window; when another client holds that key, or off X11, there is
// none, and text() is empty so that nothing offers a key that does nothing.
class GlobalShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit GlobalShortcut(QObject *parent = nullptr);
    ~GlobalShortcut() override;

    // Takes the key; true when it is Quira's from now on.
    bool start();
    // "Ctrl+Alt+Q" once taken; empty otherwise.
    QString text() const { return m_taken ? QStringLiteral("Ctrl+Alt+Q") : QString(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void activated();

private:
    bool m_taken = false;
    quint8 m_keycode = 0;
};
