#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;

// Quira's item in the system tray: the glyph "◑" at rest, "✓" briefly after
// a success. The title is kept as text even while no tray exists; the icon
// itself is made by showIcon(), once a tray host is there.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    static inline const QString resting = QStringLiteral("\u25D1");  // ◑
    static inline const QString success = QStringLiteral("\u2713");  // ✓

    explicit StatusItem(QObject *parent = nullptr);
    ~StatusItem() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // While a pause runs the glyph is dimmed and carries two bars, so that
    // the pause shows without opening anything.
    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);

    // The text shown when the pointer rests on the icon.
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString &text);

    void showIcon();

    // The menu of the icon, for a right click and a left click alike. The item
    // owns it; a new menu replaces (and deletes) the previous one.
    void setMenu(QMenu *menu);
    QMenu *menu() const { return m_menu; }
    // Null until a tray host exists.
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    // The glyph drawn crisply at the sizes trays ask for (16 to 64 px), light
    // with a dark outline so that it reads on light and dark panels alike.
    static QIcon glyphIcon(const QString &glyph, bool paused = false);

private:
    QString m_title = resting;
    bool m_paused = false;
    QString m_toolTip = QStringLiteral("Quira");
    QSystemTrayIcon *m_trayIcon = nullptr;
    QPointer<QMenu> m_menu;
};
