/*
 * Fills one configuration from the process globals and hands it to the shared account object,
 * which gets its own DataStore on the same data file and default categories.
 */
#include "app/CompteSetup.h"

#include "sync/CompteSync.h"

void configurerCompteSync(const Globals &globals, const SyncSettings &durees, std::function<void(const QUrl &)> ouvrirNavigateur)
{
    CompteSync::Configuration configuration;
    configuration.supabaseURL = globals.supabaseURL;
    configuration.supabaseAnonKey = globals.supabaseAnonKey;
    configuration.sessionFileURL = globals.sessionFileURL;
    configuration.store = DataStore(globals.dataFileURL, globals.defaultCats);
    configuration.serverPort = globals.serverPort;
    configuration.durees = durees;
    configuration.ouvrirNavigateur = std::move(ouvrirNavigateur);
    CompteSync::shared().configurer(std::move(configuration));
}
