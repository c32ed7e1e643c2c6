/*
 * Copies the backend URL, key, session file and server port from the globals into a CompteSync
 * configuration, along with the caller's durations and browser opener; nothing is checked here.
 */
#include "app/SyncConfiguration.h"

#include <utility>

CompteSync::Configuration syncConfiguration(const Globals &globals, const SyncSettings &durations,
                                            std::function<void(const QUrl &)> openInBrowser)
{
    CompteSync::Configuration configuration;
    configuration.supabaseURL = globals.supabaseURL;
    configuration.supabaseAnonKey = globals.supabaseAnonKey;
    configuration.sessionFileURL = globals.sessionFileURL;
    configuration.serverPort = globals.serverPort;
    configuration.durations = durations;
    configuration.openInBrowser = std::move(openInBrowser);
    return configuration;
}
