#include "AppDelegate.h"

#include "CompteSync.h"
#include "Langue.h"

AppDelegate::AppDelegate(const Globals &globals, QObject *parent)
    : QObject(parent), cats(globals.defaultCats), m_globals(globals), m_store(globals.dataFileURL, globals.defaultCats),
      m_server(m_store, globals.serverPort)
{
    // The dashboard's changes are pushed like the panel's; the Google sign-in
    // return page hands its tokens to the account.
    m_server.accountHooks().planifier = [] { CompteSync::shared().planifier(); };
    m_server.accountHooks().terminerGoogle = [](const QString &access, const QString &refresh) {
        CompteSync::shared().terminerGoogle(access, refresh, [](bool) {});
    };
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_store.ensureDataFile(m_globals.legacyDataPath);

    // 7. The local server: dashboard, data file, Google sign-in return.
    m_server.start();

    // 12. Account sync: the periodic pull (does nothing until signed in).
    CompteSync::shared().demarrerVeille();
}

void AppDelegate::applicationWillTerminate()
{
    m_server.stop();
}

void AppDelegate::loadCats()
{
    cats = m_store.loadCats();
}

void AppDelegate::writeEntry(const QString &categoryId, const std::optional<QString> &note)
{
    if (m_store.writeEntry(pendingDate, pendingSlot, categoryId, note))
        CompteSync::shared().planifier(); // account sync: push this change
}

void AppDelegate::bumpPopup(const QString &counter)
{
    if (m_store.bumpPopup(pendingDate, counter))
        CompteSync::shared().planifier(); // account sync: push this change
}

void AppDelegate::changerLangue(const QVariant &choice)
{
    if (choice.typeId() != QMetaType::QString)
        return;
    enregistrerLangue(choice.toString());
}
