#include "AppDelegate.h"

#include "Langue.h"

AppDelegate::AppDelegate(const Globals &globals, QObject *parent)
    : QObject(parent), cats(globals.defaultCats), m_globals(globals), m_store(globals.dataFileURL, globals.defaultCats),
      m_server(m_store, globals.serverPort)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_store.ensureDataFile(m_globals.legacyDataPath);

    // 7. The local server: dashboard, data file, Google sign-in return.
    m_server.start();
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
