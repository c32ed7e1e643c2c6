#include "AppDelegate.h"

#include "HalfHourSlot.h"
#include "Langue.h"
#include "PanelGeometry.h"
#include "PanneauScore.h"
#include "SleepWatcher.h"
#include "StatusItem.h"
#include "TrayHostWatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

AppDelegate::AppDelegate(const Globals &globals, ScoringDurations durations, QObject *parent)
    : QObject(parent), cats(globals.defaultCats), m_globals(globals), m_durations(durations),
      m_store(globals.dataFileURL, globals.defaultCats)
{
    connect(&m_tickTimer, &WallClockTimer::fired, this, [this] {
        presentScorePanel();
        scheduleNextTick();
    });
    connect(&m_tickTimer, &WallClockTimer::clockChanged, this, &AppDelegate::scheduleNextTick);
    m_closeWork.setSingleShot(true);
    m_closeWork.setTimerType(Qt::PreciseTimer); // a coarse timer may be off by 5 %, six seconds here
    connect(&m_closeWork, &QTimer::timeout, this, [this] {
        if (!panel)
            return;
        bumpPopup(QStringLiteral("ignored"));
        closePanel();
    });
}

AppDelegate::~AppDelegate()
{
    delete panel.data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. Single instance.
    if (!m_instance.acquire()) {
        qInfo().noquote() << QStringLiteral("Quira : une autre instance tourne déjà, celle-ci se ferme");
        QCoreApplication::exit(0);
        return;
    }

    // 3. The data file.
    m_store.ensureDataFile(m_globals.legacyDataPath);

    // 4. The status item, shown as soon as a tray host exists.
    statusItem = new StatusItem(this);
    m_trayHostWatcher = new TrayHostWatcher(this);
    connect(m_trayHostWatcher, &TrayHostWatcher::hostAvailable, statusItem, &StatusItem::showIcon);
    m_trayHostWatcher->start();

    // 8. The anti-nap activity.
    activiteAntiNap = QStringLiteral("Popup de scoring à la demi-heure pile");

    // 9. Wake from sleep re-arms the half-hour timer.
    m_sleepWatcher = new SleepWatcher(this);
    connect(m_sleepWatcher, &SleepWatcher::woke, this, &AppDelegate::scheduleNextTick);

    // 10. The half-hour timer.
    scheduleNextTick();

    // 13. The first panel, 2 s after launch.
    QTimer::singleShot(m_durations.firstPanel, Qt::PreciseTimer, this, &AppDelegate::presentScorePanel);
}

void AppDelegate::loadCats()
{
    cats = m_store.loadCats();
}

void AppDelegate::writeEntry(const QString &categoryId, const std::optional<QString> &note)
{
    m_store.writeEntry(pendingDate, pendingSlot, categoryId, note);
}

void AppDelegate::bumpPopup(const QString &counter)
{
    m_store.bumpPopup(pendingDate, counter);
}

void AppDelegate::changerLangue(const QVariant &choice)
{
    if (choice.typeId() != QMetaType::QString)
        return;
    enregistrerLangue(choice.toString());
}

void AppDelegate::scheduleNextTick()
{
    m_tickTimer.cancel();
    const QDateTime now = QDateTime::currentDateTime();
    m_tickTimer.arm(now.addMSecs(msecsUntilNextTick(now, QTimeZone::systemTimeZone())));
}

void AppDelegate::computePendingSlot()
{
    const HalfHourSlot slot =
        pendingSlotAt(QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale::system());
    pendingDate = slot.date;
    pendingSlot = slot.slot;
    pendingLabel = slot.label;
}

void AppDelegate::presentScorePanel()
{
    // Counted under the open panel's own date, which is still pending.
    if (panel)
        bumpPopup(QStringLiteral("ignored"));
    loadCats();
    computePendingSlot();
    bumpPopup(QStringLiteral("shown"));
    buildPanel();
}

void AppDelegate::buildPanel()
{
    m_closeWork.stop();
    if (panel) {
        panel->hide();
        panel->deleteLater();
    }
    panel = new PanneauScore(cats, pendingLabel);
    noteField = panel->noteField();
    connect(panel, &PanneauScore::categoryClicked, this, &AppDelegate::catClicked);
    connect(panel, &PanneauScore::skipClicked, this, &AppDelegate::skipClicked);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        panel->move(panelPosition(screen->availableGeometry()));
    panel->present();
    m_closeWork.start(m_durations.autoClose);
}

void AppDelegate::catClicked(int tag)
{
    if (tag < 0 || tag >= cats.size())
        return;
    const QString id = cats.at(tag).value(QStringLiteral("id"));
    const std::optional<QString> note = noteField ? std::optional<QString>(noteField->text()) : std::nullopt;
    writeEntry(id, note);
    bumpPopup(QStringLiteral("scored"));
    closePanel();
    if (statusItem) {
        statusItem->setTitle(StatusItem::success);
        QTimer::singleShot(m_durations.checkMark, Qt::PreciseTimer, statusItem,
                           [item = statusItem] { item->setTitle(StatusItem::resting); });
    }
}

void AppDelegate::skipClicked()
{
    bumpPopup(QStringLiteral("ignored"));
    closePanel();
}

void AppDelegate::closePanel()
{
    m_closeWork.stop();
    if (panel) {
        panel->hide();
        panel->deleteLater();
    }
    panel = nullptr;
    noteField = nullptr;
}
