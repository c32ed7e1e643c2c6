/*
 * Drives the score panel's life: presentScorePanel works out the pending half hour, its existing
 * answer, the missed run before it and each category's key; buildPanel shows the panel and starts
 * its automatic close; the click handlers write the answer through the store and close it. Every
 * way a panel ends goes through closePanel, and countPanel bumps the shown, scored or ignored
 * counter of the pending date only when m_pendingCounted was set at presentation. m_withdrawn
 * carries a withdrawn slot to the next presentation so that it is not counted as shown twice.
 */
#include "scoring/PanelController.h"

#include "platform/Language.h"
#include "platform/Preferences.h"
#include "scoring/MissedHalfHours.h"
#include "scoring/PanelGeometry.h"
#include "scoring/PanelKeys.h"
#include "scoring/PanneauScore.h"
#include "scoring/ScoringSchedule.h"
#include "store/DataFileKeys.h"
#include "store/DataStore.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScreen>
#include <utility>

PanelController::PanelController(DataStore &store, const ScoringSchedule &schedule, ScoringDurations durations,
                                 QList<Category> defaultCats, QObject *parent)
    : QObject(parent), m_store(store), m_schedule(schedule), m_durations(durations), m_cats(std::move(defaultCats))
{
    m_closeWork.setSingleShot(true);
    m_closeWork.setTimerType(Qt::PreciseTimer); // a coarse timer may be off by 5 %, six seconds here
    // The timeout counts the panel as ignored and closes it; the check covers a timeout arriving
    // once the panel is already gone.
    connect(&m_closeWork, &QTimer::timeout, this, [this] {
        if (!m_panel)
            return;
        countPanel(PanelEvent::Ignored);
        closePanel();
    });
}

PanelController::~PanelController()
{
    // Deleted at once here, not with deleteLater, as the controller itself goes away; deleting a
    // null pointer does nothing.
    delete m_panel.data();
}

void PanelController::loadCats()
{
    m_cats = m_store.loadCats();
}

void PanelController::writeEntry(const QString &categoryId, const std::optional<QString> &note,
                                 const QStringList &alsoWhereEmpty)
{
    // dataChanged goes out only when the store reports that the write happened.
    if (m_store.writeEntry(m_pending.date, m_pending.slot, categoryId, note, alsoWhereEmpty))
        Q_EMIT dataChanged();
}

void PanelController::bumpPopup(PanelEvent event)
{
    if (m_store.bumpPopup(m_pending.date, event))
        Q_EMIT dataChanged();
}

void PanelController::countPanel(PanelEvent event)
{
    // A panel not counted at presentation (already answered, or kept away) moves no counter,
    // whatever it ends with.
    if (m_pendingCounted)
        bumpPopup(event);
}

// Where each category's key is kept: on this machine, with the user's other
// choices, so that a restart keeps it and the data file keeps its shape.
static const QString keysKey = QStringLiteral("quira-panel-keys");

QStringList PanelController::stableKeys(const QJsonObject &document)
{
    // Every category that exists, the shown ones first, archived ones after:
    // an archived category keeps its key for when it comes back.
    QStringList ids;
    for (const Category &category : std::as_const(m_cats))
        ids << category.id;
    for (const QJsonValue &record : document.value(DataFileKeys::categories).toArray()) {
        // Records without a text id are skipped, and ids already taken from m_cats are not
        // repeated.
        const QString id = record.toObject().value(DataFileKeys::id).toString();
        if (!id.isEmpty() && !ids.contains(id))
            ids << id;
    }
    QHash<QString, QString> kept;
    const QJsonObject stored = QJsonDocument::fromJson(Preferences::value(keysKey).toUtf8()).object();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        kept.insert(it.key(), it.value().toString());
    const QHash<QString, QString> assigned = assignKeys(ids, kept);
    // The preferences are rewritten only when the assignment differs from what was stored.
    if (assigned != kept) {
        QJsonObject keys;
        for (auto it = assigned.begin(); it != assigned.end(); ++it)
            keys.insert(it.key(), it.value());
        Preferences::setValue(keysKey, QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)));
    }
    // Keys follow m_cats order, one per shown category; an id without an assigned key gets an
    // empty string.
    QStringList keys;
    for (const Category &category : std::as_const(m_cats))
        keys << assigned.value(category.id);
    return keys;
}

void PanelController::computePendingSlot()
{
    m_pending = pendingSlotAt(m_schedule.now(), QTimeZone::systemTimeZone(), QLocale::system());
}

void PanelController::presentScorePanel()
{
    // Counted under the open panel's own date, which is still pending.
    if (m_panel)
        countPanel(PanelEvent::Ignored);
    loadCats();
    computePendingSlot();
    const QJsonObject document = m_store.document();
    m_pendingAnswer = DataDocument::entryOf(document, m_pending.date, m_pending.slot);
    const std::optional<QuietHours> quiet = QuietHours::inDocument(document);
    // Only a half hour still unanswered and not held back by panelStaysAway counts; this flag
    // gates every later countPanel for this panel.
    m_pendingCounted = !m_pendingAnswer && !panelStaysAway(m_pending, m_schedule.now(), quiet, m_schedule.pausedUntil());
    m_pendingMissed = missedBefore(document.value(DataFileKeys::days).toObject().value(m_pending.date).toObject(),
                                   QDate::fromString(m_pending.date, Qt::ISODate), m_pending.slot, quiet, m_firstLaunch,
                                   QTimeZone::systemTimeZone());
    // The half hour before the pending one, across the morning's day change too.
    const HalfHourSlot before =
        pendingSlotAt(m_schedule.now().addSecs(-1800), QTimeZone::systemTimeZone(), QLocale::system());
    const std::optional<DataDocument::Entry> beforeAnswer = DataDocument::entryOf(document, before.date, before.slot);
    m_pendingBefore = beforeAnswer ? beforeAnswer->category : QString();
    m_pendingKeys = stableKeys(document);
    // The withdrawn slot is cleared in every case; when it is this same half hour, the panel comes
    // back without another shown count.
    const std::optional<HalfHourSlot> withdrawn = std::exchange(m_withdrawn, std::nullopt);
    if (!(withdrawn && withdrawn->date == m_pending.date && withdrawn->slot == m_pending.slot))
        countPanel(PanelEvent::Shown);
    buildPanel();
}

void PanelController::buildPanel()
{
    closePanel(); // an open panel is replaced, and its automatic close cancelled
    PanelExtras extras;
    extras.keys = m_pendingKeys;
    // before and answered stay negative when the category is not among the shown ones.
    for (int i = 0; i < m_cats.size() && extras.before < 0; ++i) {
        if (!m_pendingBefore.isEmpty() && m_cats.at(i).id == m_pendingBefore)
            extras.before = i;
    }
    if (m_pendingAnswer) {
        extras.note = m_pendingAnswer->note;
        for (int i = 0; i < m_cats.size() && extras.answered < 0; ++i) {
            if (m_cats.at(i).id == m_pendingAnswer->category)
                extras.answered = i;
        }
    }
    // The very first panel says where the dashboard is; it offers nothing
    // missed, for nothing could have been answered before.
    if (std::exchange(m_firstRun, false)) {
        // The exchange above clears m_firstRun, so only one panel gets this footnote.
        extras.footnote = L(QStringLiteral("Tableau de bord : menu ◑ › Ouvrir le tableau de bord"),
                            QStringLiteral("Dashboard: ◑ menu › Open dashboard"));
        if (!m_panelShortcut.isEmpty())
            extras.footnote += L(QStringLiteral("\n%1 : répondre au clavier"), QStringLiteral("\n%1: answer from the keyboard"))
                                   .arg(m_panelShortcut);
    } else {
        extras.missedOffer = missedOffer(m_pendingMissed, estFrancais(), QLocale::system());
    }
    m_panel = new PanneauScore(m_cats, m_pending.label, extras);
    m_noteField = m_panel->noteField();
    connect(m_panel, &PanneauScore::categoryClicked, this, &PanelController::catClicked);
    connect(m_panel, &PanneauScore::skipClicked, this, &PanelController::skipClicked);
    // Without a primary screen the panel keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_panel->move(panelPosition(screen->availableGeometry()));
    m_panel->present();
    // The automatic close runs from this moment, for m_durations.autoClose.
    m_closeWork.start(m_durations.autoClose);
    Q_EMIT panelShown();
}

void PanelController::catClicked(int tag)
{
    // A tag outside the shown categories does nothing.
    if (tag < 0 || tag >= m_cats.size())
        return;
    const QString id = m_cats.at(tag).id;
    // Note field and checkbox are read before closePanel clears the pointers; with no note field
    // the note is absent, not an empty text.
    const std::optional<QString> note = m_noteField ? std::optional<QString>(m_noteField->text()) : std::nullopt;
    const bool alsoMissed = m_panel && m_panel->missedOffer() && m_panel->missedOffer()->isChecked();
    // With the offer checked, the missed slots are written along with the pending one.
    writeEntry(id, note, alsoMissed ? m_pendingMissed : QStringList());
    countPanel(PanelEvent::Scored);
    closePanel();
    Q_EMIT answered();
}

void PanelController::skipClicked()
{
    countPanel(PanelEvent::Ignored);
    closePanel();
}

void PanelController::focusPanel()
{
    // With no panel open one is presented first, so m_panel is set before turnTo.
    if (!m_panel)
        presentScorePanel();
    m_panel->turnTo();
}

void PanelController::withdrawPanel()
{
    if (!m_panel)
        return;
    // Withdrawal counts nothing now; the remembered slot spares the next presentation of the same
    // half hour a second shown count.
    if (m_pendingCounted)
        m_withdrawn = m_pending;
    closePanel();
    Q_EMIT panelWithdrawn();
}

void PanelController::answeredElsewhere(const QString &date, const QString &slot)
{
    // Only the open panel of that exact date and slot reacts; it counts as scored without a write,
    // the answer being already stored.
    if (!m_panel || date != m_pending.date || slot != m_pending.slot)
        return;
    countPanel(PanelEvent::Scored);
    closePanel();
}

void PanelController::closePanel()
{
    // Stopping the timer first keeps the automatic close from later counting this panel as
    // ignored.
    m_closeWork.stop();
    if (m_panel) {
        m_panel->hide();
        // hide takes it off screen now; deleteLater waits for the event loop, so a signal being
        // delivered from the panel finishes first.
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    m_noteField = nullptr;
}
