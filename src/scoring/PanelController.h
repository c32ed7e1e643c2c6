#pragma once

#include "scoring/HalfHourSlot.h"
#include "scoring/PanneauScore.h"
#include "scoring/ScoringDurations.h"
#include "store/Category.h"
#include "store/DataDocument.h"
#include "store/PanelEvent.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <optional>

class DataStore;
class ScoringSchedule;

// The score panel's lifetime and what its answers record: the pending half
// hour, the panel on screen and its automatic close, the entry and the
// counters written to the data file.
class PanelController : public QObject
{
    Q_OBJECT

public:
    PanelController(DataStore &store, const ScoringSchedule &schedule, ScoringDurations durations,
                    QList<Category> defaultCats, QObject *parent = nullptr);
    ~PanelController() override;

    // No data file before this run: the first panel says where the dashboard is.
    void setFirstRun(bool firstRun) { m_firstRun = firstRun; }
    // The first launch on this machine: the missed half hours a panel offers
    // never reach before it.
    void setFirstLaunch(const QDateTime &moment) { m_firstLaunch = moment; }

    // The categories the next panel offers, reloaded from the data file.
    void loadCats();
    // Store the answer for the pending slot, and count panel events under the
    // pending date.
    void writeEntry(const QString &categoryId, const std::optional<QString> &note, const QStringList &alsoWhereEmpty = {});
    void bumpPopup(PanelEvent event);

    // Sets the pending half hour to the one just ended.
    void computePendingSlot();
    // Counts a panel still open as ignored, then shows one for the half hour just ended.
    void presentScorePanel();
    void scoreNow() { presentScorePanel(); }
    // The desktop-wide shortcut: the open panel takes the keyboard; with
    // none open, one comes for the last half hour, with the keyboard.
    void focusPanel();
    // The shortcut as the first panel names it; empty when there is none.
    void setPanelShortcut(const QString &shortcut) { m_panelShortcut = shortcut; }

    // The score panel: replaces any open panel by one for the pending slot.
    void buildPanel();
    void catClicked(int tag);
    void skipClicked();
    void closePanel();
    // The session was locked: the open panel goes, uncounted, and comes back
    // on the user's return without being counted as shown twice.
    void withdrawPanel();
    // The half hour `slot` of day `date` was answered elsewhere (the command
    // line): a panel open for it closes, counted as answered.
    void answeredElsewhere(const QString &date, const QString &slot);

    const QList<Category> &cats() const { return m_cats; }
    QString pendingDate() const { return m_pending.date; }   // "yyyy-MM-dd" of the slot being scored
    QString pendingSlot() const { return m_pending.slot; }   // "HHmm"
    QString pendingLabel() const { return m_pending.label; } // "09:30 – 10:00"
    // The panel on screen and its note field; null when none.
    PanneauScore *panel() const { return m_panel; }
    QLineEdit *noteField() const { return m_noteField; }

Q_SIGNALS:
    // The data file changed: the account pushes it.
    void dataChanged();
    // A panel came up.
    void panelShown();
    // withdrawPanel took a panel away.
    void panelWithdrawn();
    // The user answered a panel.
    void answered();

private:
    // bumpPopup, for a panel whose events are counted.
    void countPanel(PanelEvent event);
    // The key of each of `m_cats`, kept from panel to panel and across restarts.
    QStringList stableKeys(const QJsonObject &document);

    DataStore &m_store;
    const ScoringSchedule &m_schedule;
    ScoringDurations m_durations;
    QList<Category> m_cats;
    HalfHourSlot m_pending;
    // The answer the pending slot already had when its panel came: the panel
    // shows it, and counts nothing, for it asks nothing new.
    std::optional<DataDocument::Entry> m_pendingAnswer;
    // Whether the pending panel's events are counted: not for a half hour
    // already answered, quiet or paused.
    bool m_pendingCounted = false;
    // The half hours left unanswered just before the pending one, which its
    // panel offers to answer too.
    QStringList m_pendingMissed;
    // The category of the half hour before the pending one; empty when none.
    QString m_pendingBefore;
    QStringList m_pendingKeys;
    bool m_firstRun = false;
    QString m_panelShortcut;
    // The half hour of the panel the lock took away, whose return is not shown anew.
    std::optional<HalfHourSlot> m_withdrawn;
    QDateTime m_firstLaunch; // invalid: no bound
    QPointer<PanneauScore> m_panel;
    QPointer<QLineEdit> m_noteField;
    QTimer m_closeWork; // the pending automatic close of the panel
};
