#include "scoring/PanneauScore.h"

#include "scoring/HexColor.h"
#include "platform/Language.h"
#include "scoring/PanelGeometry.h"
#include "scoring/PanelKeys.h"
#include "platform/X11Desktop.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWindow>

static constexpr int cornerRadius = 14;
static const QColor background(28, 28, 30, 225);
static const QColor opaqueBackground(40, 40, 43);
// What a category's dot is drawn on: the buttons' light veil over the panel.
static const QColor buttonBackground(66, 66, 68);
static constexpr int dotDiameter = 9;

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

PanneauScore::PanneauScore(const QList<Category> &cats, const QString &timeRange, const PanelExtras &extras,
                           QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The marked category, the one Enter answers with from the note field:
    // the answer already given, else the one of the half hour before.
    if (extras.before >= 0 && extras.before < cats.size())
        m_before = extras.before;
    if (extras.answered >= 0 && extras.answered < cats.size())
        m_enterCategory = extras.answered;
    else
        m_enterCategory = m_before;
    // Without keys given, they follow the order of the buttons.
    m_keys = extras.keys;
    for (qsizetype i = m_keys.size(); i < cats.size(); ++i)
        m_keys.append(extras.keys.isEmpty() ? categoryKey(int(i)) : QString());
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A cut name shows whole on hovering, though the panel is not active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Quira"));
    // Off X11 (tests) nothing can be asked of a compositor; assume one.
    m_translucent = !X11Desktop::isX11() || X11Desktop::compositingManagerRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);

    // Only a half hour still unanswered is offered the one before.
    const bool offerBefore = m_before >= 0 && extras.answered < 0;
    const PanelFrames frames =
        toTopLeft(panelFramesBottomLeft(int(cats.size()), !extras.missedOffer.isEmpty(), offerBefore));
    setFixedSize(frames.width, frames.height);

    makeLabel(L(QStringLiteral("Ta dernière demi-heure ?"), QStringLiteral("Your last half hour?")),
              fontOfSize(13, true), QStringLiteral("#ffffff"), frames.title, this);
    makeLabel(timeRange, fontOfSize(11), QStringLiteral("rgba(235,235,245,0.6)"), frames.timeRange, this);

    setStyleSheet(QStringLiteral(
        "QPushButton { color: #ffffff; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.10);"
        " border-radius: 6px; padding: 0 8px; text-align: left; }"
        "QPushButton:hover { background: rgba(255,255,255,0.20); }"
        "QPushButton:pressed { background: rgba(255,255,255,0.30); }"
        "QPushButton[answered=\"true\"] { background: rgba(255,255,255,0.26); border: 1px solid rgba(255,255,255,0.55); }"
        "QPushButton#sameAsBefore { background: rgba(42,120,214,0.45); border: 1px solid rgba(134,182,239,0.85); }"
        "QPushButton#sameAsBefore:hover { background: rgba(42,120,214,0.60); }"
        "QPushButton:focus { border: 2px solid rgba(255,255,255,0.85); }"
        "QLineEdit { color: #ffffff; background: rgba(0,0,0,0.30); border: 1px solid rgba(255,255,255,0.18);"
        " border-radius: 6px; padding: 0 6px; }"));

    for (int i = 0; i < cats.size(); ++i)
        m_buttons.append(makeCategoryButton(cats.at(i), i, m_keys.at(i), frames.buttons.at(i), i == extras.answered));
    if (offerBefore)
        makeSameAsBefore(m_names.at(m_before), m_before, frames.sameAsBefore);

    if (!extras.missedOffer.isEmpty()) {
        m_missedOffer = new QCheckBox(extras.missedOffer, this);
        m_missedOffer->setFont(fontOfSize(11));
        m_missedOffer->setStyleSheet(QStringLiteral(
            "QCheckBox { color: #ffffff; background: transparent; spacing: 8px; }"
            "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid rgba(255,255,255,0.7);"
            " border-radius: 3px; background: rgba(0,0,0,0.30); }"
            "QCheckBox::indicator:checked { background: #2a78d6; border-color: #ffffff; }"
            "QCheckBox:focus { text-decoration: underline; }"));
        m_missedOffer->setGeometry(frames.missedOffer);
        m_missedOffer->setFocusPolicy(Qt::TabFocus);
        m_missedOffer->installEventFilter(this);
    }

    m_noteField = new QLineEdit(this);
    m_noteField->setPlaceholderText(L(QStringLiteral("Une note ? (optionnel)"), QStringLiteral("A note? (optional)")));
    m_noteField->setFont(fontOfSize(11));
    m_noteField->setGeometry(frames.noteField);
    m_noteField->setText(extras.note);
    m_noteField->setAccessibleName(m_noteField->placeholderText());
    m_noteField->installEventFilter(this);

    m_skipButton = new QPushButton(L(QStringLiteral("Ignorer"), QStringLiteral("Skip")), this);
    m_skipButton->setFont(fontOfSize(10));
    m_skipButton->setStyleSheet(QStringLiteral("text-align: center;"));
    m_skipButton->setGeometry(frames.skipButton);
    m_skipButton->setFocusPolicy(Qt::TabFocus);
    m_skipButton->setAutoDefault(false);
    m_skipButton->setAccessibleName(m_skipButton->text());
    m_skipButton->setAccessibleDescription(L(QStringLiteral("Touche Échap"), QStringLiteral("Escape key")));
    m_skipButton->installEventFilter(this);
    connect(m_skipButton, &QPushButton::clicked, this, &PanneauScore::skipClicked);

    m_footnote = makeLabel(QString(), fontOfSize(10), QStringLiteral("rgba(235,235,245,0.6)"), frames.footnote, this);
    m_footnote->setWordWrap(true);
    m_footnoteText = extras.footnote;
    m_footnote->setText(m_footnoteText);

    if (!m_translucent) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
}

// A button's title beside what else it holds: cut with an ellipsis when it
// does not fit, the whole text then shown on hovering.
static QLabel *buttonTitle(const QString &text, int room, QPushButton *button)
{
    auto *title = new QLabel(button);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(fontOfSize(11));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    const QString shown = QFontMetrics(title->font()).elidedText(text, Qt::ElideRight, room);
    title->setText(shown);
    if (shown != text)
        button->setToolTip(text);
    return title;
}

static QLabel *keyLabel(const QString &key, QPushButton *button)
{
    auto *label = new QLabel(key, button);
    label->setObjectName(QStringLiteral("key"));
    label->setFont(fontOfSize(10));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("color: rgba(235,235,245,0.55); background: transparent;"));
    return label;
}

// The room left for a title in a button `width` wide, with its margins
// (10 and 8), a lead of `lead` pixels and a key, each 7 pixels apart.
static int titleRoom(int width, int lead, const QString &key)
{
    const int keyWidth = key.isEmpty() ? 0 : QFontMetrics(fontOfSize(10)).horizontalAdvance(key) + 7;
    return width - 10 - 8 - lead - 7 - keyWidth - 2;
}

QPushButton *PanneauScore::makeCategoryButton(const Category &category, int tag, const QString &key,
                                              const QRect &frame, bool answered)
{
    // A dot in the category's colour, then its name; its key at the right.
    auto *button = new QPushButton(this);
    button->setGeometry(frame);
    // Tab reaches it; a click answers at once, so it never needs the focus from the mouse.
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(false);
    const QString name = nomCategorie(category.id, category.name);
    button->setAccessibleName(name);
    QStringList description;
    if (answered)
        description << L(QStringLiteral("Réponse actuelle"), QStringLiteral("Current answer"));
    if (!key.isEmpty())
        description << L(QStringLiteral("Touche %1"), QStringLiteral("Key %1")).arg(key);
    button->setAccessibleDescription(description.join(QStringLiteral(", ")));
    button->setProperty("answered", answered);
    button->setProperty("tag", tag);
    button->installEventFilter(this);
    m_names.append(name);

    // A dot that stands out too little from the button gets a light outline.
    const QColor colour = hexColor(category.color);
    auto *dot = new QLabel(button);
    dot->setObjectName(QStringLiteral("dot"));
    dot->setFixedSize(dotDiameter, dotDiameter);
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot->setProperty("outlined", dotNeedsOutline(colour, buttonBackground));
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px; border: %3;")
                           .arg(colour.name())
                           .arg(dotDiameter / 2)
                           .arg(dot->property("outlined").toBool() ? QStringLiteral("1px solid rgba(255,255,255,0.8)")
                                                                   : QStringLiteral("none")));
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(7);
    layout->addWidget(dot);
    layout->addWidget(buttonTitle(name, titleRoom(frame.width(), dotDiameter, key), button), 1);
    if (!key.isEmpty())
        layout->addWidget(keyLabel(key, button));

    connect(button, &QPushButton::clicked, this, [this, tag] { Q_EMIT categoryClicked(tag); });
    return button;
}

void PanneauScore::makeSameAsBefore(const QString &name, int tag, const QRect &frame)
{
    // Most half hours continue the one before: its category (never its note)
    // is one click here, or Enter once the panel has the keyboard.
    m_sameAsBefore = new QPushButton(this);
    m_sameAsBefore->setObjectName(QStringLiteral("sameAsBefore"));
    m_sameAsBefore->setGeometry(frame);
    m_sameAsBefore->setFocusPolicy(Qt::TabFocus);
    m_sameAsBefore->setAutoDefault(false);
    const QString text = L(QStringLiteral("↺  Comme avant : %1"), QStringLiteral("↺  Same as before: %1")).arg(name);
    const QString key = L(QStringLiteral("Entrée"), QStringLiteral("Enter"));
    m_sameAsBefore->setAccessibleName(L(QStringLiteral("Comme avant : %1"), QStringLiteral("Same as before: %1")).arg(name));
    m_sameAsBefore->setAccessibleDescription(L(QStringLiteral("Touche Entrée"), QStringLiteral("Enter key")));
    m_sameAsBefore->installEventFilter(this);
    auto *layout = new QHBoxLayout(m_sameAsBefore);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(7);
    layout->addWidget(buttonTitle(text, titleRoom(frame.width(), -7, key), m_sameAsBefore), 1);
    layout->addWidget(keyLabel(key, m_sameAsBefore));
    connect(m_sameAsBefore, &QPushButton::clicked, this, [this, tag] { Q_EMIT categoryClicked(tag); });
}

void PanneauScore::present()
{
    winId(); // the native window must exist to carry the desktop hint before it is mapped
    X11Desktop::setOnAllDesktops(windowHandle());
    show();
}

void PanneauScore::turnTo()
{
    takeKeys(m_buttons.isEmpty() ? nullptr : m_buttons.at(qMax(m_enterCategory, 0)));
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

void PanneauScore::takeKeys(QWidget *focus)
{
    m_takesKeys = true;
    if (!isActiveWindow())
        activateWindow();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

bool PanneauScore::event(QEvent *event)
{
    // The window manager gave the panel the focus (or a click did, through
    // takeKeys): keys count from now on, starting on the category Enter
    // would answer with, else the first.
    if (event->type() == QEvent::WindowActivate && !m_takesKeys) {
        m_takesKeys = true;
        if (focusWidget() != m_noteField && !m_buttons.isEmpty())
            m_buttons.at(qMax(m_enterCategory, 0))->setFocus(Qt::ActiveWindowFocusReason);
    }
    return QWidget::event(event);
}

void PanneauScore::mousePressEvent(QMouseEvent *event)
{
    // A click on the background or a label: the user turns to the panel.
    if (!m_takesKeys || !isActiveWindow())
        turnTo();
    QWidget::mousePressEvent(event);
}

void PanneauScore::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(event, focusWidget()))
        QWidget::keyPressEvent(event);
}

bool PanneauScore::handleKey(QKeyEvent *event, QWidget *focus)
{
    if (!m_takesKeys)
        return true; // typing meant for another window is never taken
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        Q_EMIT skipClicked();
        return true;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (focus == m_noteField || (focus && focus == m_missedOffer && enter)) {
        // With no category to answer with yet, Enter goes to the buttons.
        if (enter && m_enterCategory >= 0)
            Q_EMIT categoryClicked(m_enterCategory);
        else if (enter && !m_buttons.isEmpty())
            m_buttons.first()->setFocus(Qt::TabFocusReason);
        return enter; // everything else is typing, or the box's own Space
    }
    if (focus && focus == m_sameAsBefore && enter) {
        Q_EMIT categoryClicked(m_before);
        return true;
    }
    if (focus == m_skipButton && enter) {
        Q_EMIT skipClicked();
        return true;
    }
    const int focused = int(m_buttons.indexOf(qobject_cast<QPushButton *>(focus)));
    if (focused >= 0 && enter) {
        Q_EMIT categoryClicked(focused);
        return true;
    }
    if (focused >= 0 && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
        m_buttons.at(buttonAfterArrow(focused, int(m_buttons.size()), key))->setFocus(Qt::TabFocusReason);
        return true;
    }
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const int chosen = event->modifiers() & chords ? -1 : categoryForKey(event->text(), m_keys);
    if (chosen >= 0) {
        Q_EMIT categoryClicked(chosen);
        return true;
    }
    return false;
}

void PanneauScore::updateFootnote()
{
    if (!m_noteField->hasFocus() && !(m_missedOffer && m_missedOffer->hasFocus())) {
        m_footnote->setText(m_footnoteText);
        return;
    }
    m_footnote->setText(m_enterCategory >= 0
                            ? L(QStringLiteral("Entrée : %1"), QStringLiteral("Enter: %1")).arg(m_names.at(m_enterCategory))
                            : L(QStringLiteral("Entrée ou Tab : vers les catégories"),
                                QStringLiteral("Enter or Tab: to the categories")));
}

bool PanneauScore::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The panel was shown without the keyboard; a click into the note
        // field or on the offer is the user asking for it.
        if (watched == m_noteField || (watched && watched == m_missedOffer))
            takeKeys(widget);
        break;
    case QEvent::KeyPress:
        if (widget && handleKey(static_cast<QKeyEvent *>(event), widget))
            return true;
        break;
    case QEvent::FocusIn: {
        // The button last focused is the one Enter answers with from the note field.
        const int tag = int(m_buttons.indexOf(qobject_cast<QPushButton *>(watched)));
        if (tag >= 0)
            m_enterCategory = tag;
        updateFootnote();
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_noteField || (watched && watched == m_missedOffer))
            updateFootnote();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
