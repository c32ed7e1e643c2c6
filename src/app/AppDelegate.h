#pragma once

#include "Category.h"
#include "DataStore.h"
#include "Globals.h"
#include "ScoringDurations.h"
#include "SingleInstance.h"
#include "WallClockTimer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <optional>

class PanneauScore;
class QLineEdit;
class SleepWatcher;
class StatusItem;
class TrayHostWatcher;

// The application object: the one long-lived instance that owns the state the
// menu, the score panel, the timer and the local server share, and whose
// launch routine wires the subsystems together. Constructing it launches
// nothing; applicationDidFinishLaunching does.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(const Globals &globals, ScoringDurations durations = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    // The categories the next panel offers, reloaded from the data file.
    void loadCats();
    // Store the answer for the pending slot, and count panel events under the
    // pending date.
    void writeEntry(const QString &categoryId, const std::optional<QString> &note);
    void bumpPopup(const QString &counter);

    // The action of the language items: `choice` is "auto", "fr" or "en";
    // anything that is not a string does nothing.
    void changerLangue(const QVariant &choice);

    // The half-hour timer: aims at 0.2 s after the next local :00 or :30,
    // replacing any earlier aim. Also called on wake and when the clock is set.
    void scheduleNextTick();
    // Sets pendingDate, pendingSlot and pendingLabel to the half hour just ended.
    void computePendingSlot();
    // Counts a panel still open as ignored, then shows one for the half hour just ended.
    void presentScorePanel();
    void scoreNow() { presentScorePanel(); }

    // The score panel: replaces any open panel by one for the pending slot.
    void buildPanel();
    void catClicked(int tag);
    void skipClicked();
    void closePanel();

    const DataStore &store() const { return m_store; }
    const WallClockTimer &tickTimer() const { return m_tickTimer; }

    QList<Category> cats;
    QString pendingDate;    // "yyyy-MM-dd" of the slot being scored
    QString pendingSlot;    // "HHmm"
    QString pendingLabel;   // "09:30 – 10:00"

    StatusItem *statusItem = nullptr;   // made at launch
    QPointer<PanneauScore> panel;       // the panel on screen
    QPointer<QLineEdit> noteField;      // its note field
    // Linux does not defer the timers of idle applications, so the activity
    // that elsewhere keeps the half-hour timer on time is only a record: it
    // inhibits neither sleep nor the screen lock.
    std::optional<QString> activiteAntiNap;

private:
    const Globals &m_globals;
    ScoringDurations m_durations;
    DataStore m_store;
    SingleInstance m_instance;
    WallClockTimer m_tickTimer;
    QTimer m_closeWork;             // the pending automatic close of the panel
    SleepWatcher *m_sleepWatcher = nullptr;
    TrayHostWatcher *m_trayHostWatcher = nullptr;
};
