#include "AppDelegate.h"

#include "Langue.h"

AppDelegate::AppDelegate(const Globals &globals, QObject *parent)
    : QObject(parent), cats(globals.defaultCats), m_globals(globals), m_store(globals.dataFileURL, globals.defaultCats)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_store.ensureDataFile(m_globals.legacyDataPath);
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
