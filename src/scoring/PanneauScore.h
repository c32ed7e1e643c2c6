#pragma once

#include "Category.h"

#include <QList>
#include <QWidget>

class QLineEdit;
class QPushButton;

// The score panel: a small frameless window at the top right of the screen
// that asks about the half hour just ended. It is shown without taking the
// keyboard from the application in use, and takes it only when the user
// clicks into the note field. It knows nothing of the data file: clicks go
// out as signals.
class PanneauScore : public QWidget
{
    Q_OBJECT

public:
    PanneauScore(const QList<Category> &cats, const QString &timeRange, QWidget *parent = nullptr);

    QLineEdit *noteField() const { return m_noteField; }
    const QList<QPushButton *> &categoryButtons() const { return m_buttons; }
    QPushButton *skipButton() const { return m_skipButton; }
    // Whether the window is drawn see-through (a compositor runs) or opaque
    // with a rounded mask.
    bool isTranslucent() const { return m_translucent; }

    // Shows the panel on every desktop, above other windows, without activating it.
    void present();

Q_SIGNALS:
    void categoryClicked(int tag);
    void skipClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *makeCategoryButton(const Category &category, int tag, const QRect &frame);

    bool m_translucent = true;
    QLineEdit *m_noteField = nullptr;
    QList<QPushButton *> m_buttons;
    QPushButton *m_skipButton = nullptr;
};
