#pragma once

#include "store/Category.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The score panel: a small frameless window at the top right of the screen
// that asks about the half hour just ended. It is shown without taking the
// keyboard from the application in use: keys count only once the user has
// clicked into it or the window manager has given it the focus. Then each
// category's key answers, Tab and the arrows move between the buttons,
// Enter answers with the focused one and Escape skips; in the note field,
// digits are text and Enter answers with the marked category (the answer
// already given, else the one of the half hour before) or the one last
// focused, which the line at the bottom names. It knows nothing of the data
// file: answers go out as signals.
// What a panel shows besides its categories.
struct PanelExtras {
    // The answer already stored for the half hour: its category (marked, and
    // the one Enter answers with) and its note (in the field); -1 when none.
    int answered = -1;
    QString note;
    // The category of the half hour before, offered as one "same as before"
    // button (never with its note); -1 when none.
    int before = -1;
    // Each category's key, by tag; empty for none.
    QStringList keys;
    // "also 14:00 – 16:30, 5 unanswered": a choice, off, above the note
    // field; the panel is as tall as usual when empty.
    QString missedOffer;
    // A line under the buttons while the keyboard is elsewhere (the very
    // first panel says where the dashboard is).
    QString footnote;
};

class PanneauScore : public QWidget
{
    Q_OBJECT

public:
    PanneauScore(const QList<Category> &cats, const QString &timeRange, const PanelExtras &extras = {},
                 QWidget *parent = nullptr);

    QLineEdit *noteField() const { return m_noteField; }
    const QList<QPushButton *> &categoryButtons() const { return m_buttons; }
    QPushButton *skipButton() const { return m_skipButton; }
    // The offer to answer the half hours missed too; null when none.
    QCheckBox *missedOffer() const { return m_missedOffer; }
    // The line left of the skip button.
    QLabel *footnote() const { return m_footnote; }
    // "Same as before: Meeting"; null when the half hour before has no answer.
    QPushButton *sameAsBefore() const { return m_sameAsBefore; }
    // Whether keys are taken: after a click into the panel or once it is active.
    bool takesKeys() const { return m_takesKeys; }
    // The category Enter answers with from the note field, or -1.
    int enterCategory() const { return m_enterCategory; }
    // Whether the window is drawn see-through (a compositor runs) or opaque
    // with a rounded mask.
    bool isTranslucent() const { return m_translucent; }

    // Shows the panel on every desktop, above other windows, without activating it.
    void present();
    // The user asked for the panel from the keyboard (the desktop-wide
    // shortcut): it takes the keys, on the marked category.
    void turnTo();

Q_SIGNALS:
    void categoryClicked(int tag);
    void skipClicked();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *makeCategoryButton(const Category &category, int tag, const QString &key, const QRect &frame,
                                    bool answered);
    void makeSameAsBefore(const QString &name, int tag, const QRect &frame);
    // The user asked for the keyboard: from now on keys answer.
    void takeKeys(QWidget *focus);
    // Answers, moves or skips for one key; false when the key is not the panel's.
    bool handleKey(QKeyEvent *event, QWidget *focus);
    void updateFootnote();

    bool m_translucent = true;
    QLineEdit *m_noteField = nullptr;
    QList<QPushButton *> m_buttons;
    QPushButton *m_skipButton = nullptr;
    QPushButton *m_sameAsBefore = nullptr;
    int m_before = -1;
    QStringList m_keys;       // each category's key, by tag
    QLabel *m_footnote = nullptr;
    QString m_footnoteText;   // shown unless the keyboard is in the note field or the offer
    QCheckBox *m_missedOffer = nullptr;
    QList<QString> m_names;   // the categories' display names, by tag
    bool m_takesKeys = false;
    int m_enterCategory = -1;
};
