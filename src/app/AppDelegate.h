#pragma once

#include "Category.h"
#include "DataStore.h"
#include "Globals.h"
#include "LocalServer.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

// The application object: the one long-lived instance that owns the state the
// menu, the score panel, the timer and the local server share, and whose
// launch routine wires the subsystems together. Constructing it launches
// nothing; applicationDidFinishLaunching does.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(const Globals &globals, QObject *parent = nullptr);

    void applicationDidFinishLaunching();
    // Called once when the application is about to quit.
    void applicationWillTerminate();

    // The categories the next panel offers, reloaded from the data file.
    void loadCats();
    // Store the answer for the pending slot, and count panel events under the
    // pending date.
    void writeEntry(const QString &categoryId, const std::optional<QString> &note);
    void bumpPopup(const QString &counter);

    // The action of the language items: `choice` is "auto", "fr" or "en";
    // anything that is not a string does nothing.
    void changerLangue(const QVariant &choice);

    const DataStore &store() const { return m_store; }

    QList<Category> cats;
    QString pendingDate;    // "yyyy-MM-dd" of the slot being scored
    QString pendingSlot;    // "HHmm"
    QString pendingLabel;   // "09:30 – 10:00"

private:
    const Globals &m_globals;
    DataStore m_store;
    LocalServer m_server;
};
