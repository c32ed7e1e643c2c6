#include "PanneauScore.h"

#include "HexColor.h"
#include "Langue.h"
#include "PanelGeometry.h"
#include "X11Desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWindow>

static constexpr int cornerRadius = 14;
static const QColor background(28, 28, 30, 225);
static const QColor opaqueBackground(40, 40, 43);

static QFont fontOfSize(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

static QLabel *makeLabel(const QString &text, const QFont &font, const QString &colour, const QRect &frame,
                         QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    label->setGeometry(frame);
    return label;
}

PanneauScore::PanneauScore(const QList<Category> &cats, const QString &timeRange, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Quira"));
    // Off X11 (tests) nothing can be asked of a compositor; assume one.
    m_translucent = !X11Desktop::isX11() || X11Desktop::compositingManagerRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);

    const PanelFrames frames = toTopLeft(panelFramesBottomLeft(int(cats.size())));
    setFixedSize(frames.width, frames.height);

    makeLabel(L(QStringLiteral("Ta dernière demi-heure ?"), QStringLiteral("Your last half hour?")),
              fontOfSize(13, true), QStringLiteral("#ffffff"), frames.title, this);
    makeLabel(timeRange, fontOfSize(11), QStringLiteral("rgba(235,235,245,0.6)"), frames.timeRange, this);

    setStyleSheet(QStringLiteral(
        "QPushButton { color: #ffffff; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.10);"
        " border-radius: 6px; padding: 0 8px; text-align: left; }"
        "QPushButton:hover { background: rgba(255,255,255,0.20); }"
        "QPushButton:pressed { background: rgba(255,255,255,0.30); }"
        "QLineEdit { color: #ffffff; background: rgba(0,0,0,0.30); border: 1px solid rgba(255,255,255,0.18);"
        " border-radius: 6px; padding: 0 6px; }"));

    for (int i = 0; i < cats.size(); ++i)
        m_buttons.append(makeCategoryButton(cats.at(i), i, frames.buttons.at(i)));

    m_noteField = new QLineEdit(this);
    m_noteField->setPlaceholderText(L(QStringLiteral("Une note ? (optionnel)"), QStringLiteral("A note? (optional)")));
    m_noteField->setFont(fontOfSize(11));
    m_noteField->setGeometry(frames.noteField);
    m_noteField->installEventFilter(this);

    m_skipButton = new QPushButton(L(QStringLiteral("Ignorer"), QStringLiteral("Skip")), this);
    m_skipButton->setFont(fontOfSize(10));
    m_skipButton->setStyleSheet(QStringLiteral("text-align: center;"));
    m_skipButton->setGeometry(frames.skipButton);
    m_skipButton->setFocusPolicy(Qt::NoFocus);
    m_skipButton->setAutoDefault(false);
    connect(m_skipButton, &QPushButton::clicked, this, &PanneauScore::skipClicked);

    if (!m_translucent) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
}

QPushButton *PanneauScore::makeCategoryButton(const Category &category, int tag, const QRect &frame)
{
    // "●" and two spaces in the category's colour, then its name.
    auto *button = new QPushButton(this);
    button->setGeometry(frame);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    const QString name = nomCategorie(category);
    button->setAccessibleName(name);
    button->setProperty("tag", tag);

    auto *title = new QLabel(button);
    title->setTextFormat(Qt::RichText);
    title->setFont(fontOfSize(11));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    title->setText(QStringLiteral("<span style=\"color:%1\">\u25CF&nbsp;&nbsp;</span>%2")
                       .arg(hexColor(category.value(QStringLiteral("color"))).name(), name.toHtmlEscaped()));
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->addWidget(title);

    connect(button, &QPushButton::clicked, this, [this, tag] { Q_EMIT categoryClicked(tag); });
    return button;
}

void PanneauScore::present()
{
    winId(); // the native window must exist to carry the desktop hint before it is mapped
    X11Desktop::setOnAllDesktops(windowHandle());
    show();
}

void PanneauScore::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (m_translucent) {
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    } else {
        painter.fillRect(rect(), opaqueBackground);
    }
}

bool PanneauScore::eventFilter(QObject *watched, QEvent *event)
{
    // The panel was shown without the keyboard; a click into the note field is
    // the user asking for it.
    if (watched == m_noteField && event->type() == QEvent::MouseButtonPress) {
        activateWindow();
        m_noteField->setFocus(Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}
