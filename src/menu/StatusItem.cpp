#include "menu/StatusItem.h"

#include <QCursor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

StatusItem::StatusItem(QObject *parent) : QObject(parent) {}

// A menu has no QObject parent to take it along: the item deletes the last
// one itself, after the tray icon that shows it.
StatusItem::~StatusItem()
{
    delete m_trayIcon;
    delete m_menu;
}

void StatusItem::setTitle(const QString &title)
{
    m_title = title;
    if (m_trayIcon)
        m_trayIcon->setIcon(glyphIcon(title, m_paused));
}

void StatusItem::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (m_trayIcon)
        m_trayIcon->setIcon(glyphIcon(m_title, m_paused));
}

void StatusItem::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_trayIcon)
        m_trayIcon->setToolTip(text);
}

void StatusItem::showIcon()
{
    if (m_trayIcon)
        return;
    m_trayIcon = new QSystemTrayIcon(glyphIcon(m_title, m_paused), this);
    m_trayIcon->setToolTip(m_toolTip);
    m_trayIcon->setContextMenu(m_menu);
    // A left click opens the same menu as a right click.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(QCursor::pos());
    });
    m_trayIcon->show();
}

void StatusItem::setMenu(QMenu *menu)
{
    if (m_menu && m_menu != menu)
        m_menu->deleteLater();
    m_menu = menu;
    if (m_trayIcon)
        m_trayIcon->setContextMenu(menu);
}

// The glyph in white on a dark disc: the disc carries it on light panels and
// melts into dark ones, where the white glyph alone is what one sees.
static QPixmap glyphPixmap(const QString &glyph, int size, bool paused)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(43, 43, 46));
    painter.drawEllipse(QRectF(0, 0, size, size));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    QPainterPath path;
    path.addText(0, 0, font, glyph);
    // Centre and scale the glyph's own outline, not its advance box.
    const QRectF box = path.boundingRect();
    const qreal scale = size * 0.68 / qMax(box.width(), box.height());
    painter.translate(size / 2.0, size / 2.0);
    painter.scale(scale, scale);
    painter.translate(-box.center());
    painter.setBrush(paused ? QColor(130, 130, 134) : QColor(250, 250, 250));
    painter.drawPath(path);
    if (paused) {
        // Two amber bars over the dimmed glyph, as on a media player's pause.
        painter.resetTransform();
        const qreal bar = size * 0.16;
        const qreal height = size * 0.56;
        const qreal top = (size - height) / 2;
        painter.setBrush(QColor(245, 166, 35));
        painter.drawRoundedRect(QRectF(size * 0.5 - bar * 1.5, top, bar, height), bar / 3, bar / 3);
        painter.drawRoundedRect(QRectF(size * 0.5 + bar * 0.5, top, bar, height), bar / 3, bar / 3);
    }
    return pixmap;
}

QIcon StatusItem::glyphIcon(const QString &glyph, bool paused)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(glyphPixmap(glyph, size, paused));
    return icon;
}
