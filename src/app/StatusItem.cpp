/*
 * Shows a single text glyph as the tray icon. setTitle always stores the glyph, but redraws only
 * once showIcon has created the icon; before that, the stored title is used when the icon is
 * created. glyphIcon draws the glyph at six pixel sizes into one QIcon.
 */
#include "StatusItem.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

StatusItem::StatusItem(QObject *parent) : QObject(parent) {}

void StatusItem::setTitle(const QString &title)
{
    m_title = title;
    if (m_trayIcon)
        m_trayIcon->setIcon(glyphIcon(title));
}

void StatusItem::showIcon()
{
    // Repeated calls create no second icon.
    if (m_trayIcon)
        return;
    m_trayIcon = new QSystemTrayIcon(glyphIcon(m_title), this);
    m_trayIcon->setToolTip(QStringLiteral("Quira"));
    m_trayIcon->show();
}

static QPixmap glyphPixmap(const QString &glyph, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(size * 0.9));
    QPainterPath path;
    // The text is laid out at the origin, and the drawing is then placed from the path's own
    // bounding box.
    path.addText(0, 0, font, glyph);
    // Centre the glyph's own outline, not its advance box.
    const QRectF box = path.boundingRect();
    // The scale makes the glyph's larger side fill 86% of the square. At size 32 with a 20×25 box,
    // that is min(27.52/20, 27.52/25) ≈ 1.10.
    const qreal scale = qMin(size * 0.86 / box.width(), size * 0.86 / box.height());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size / 2.0, size / 2.0);
    painter.scale(scale, scale);
    painter.translate(-box.center());
    // The pen width is divided by the scale, so that after scaling the outline is size/14 pixels
    // wide, but at least 1. At size 16 that is about 1.14 px.
    painter.setPen(QPen(QColor(32, 32, 32), qMax(1.0, size / 14.0) / scale, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawPath(path);
    return pixmap;
}

QIcon StatusItem::glyphIcon(const QString &glyph)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(glyphPixmap(glyph, size));
    return icon;
}
