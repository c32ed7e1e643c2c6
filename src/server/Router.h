#pragma once

#include "store/DataStore.h"
#include "server/HttpMessage.h"

#include <QString>
#include <functional>

// What the routes need of the account. Both stay empty until the account
// exists; the application sets them when it wires the account in.
struct AccountHooks {
    // Hands the Google sign-in tokens over and returns at once; the account
    // checks them with the backend and stores the session. False when the
    // account refuses them at once: no sign-in of its own awaits them.
    std::function<bool(const QString &access, const QString &refresh)> terminerGoogle;
    // Schedules a push of the data file after the dashboard changed it.
    std::function<void()> planifier;
};

// Turns one request into one response. Method and path are compared as exact
// text, in this order, the first match winning:
//   GET "/" and GET "/index.html"  the dashboard page
//   GET "/data.json"               the data file as stored, or "{}"
//   PUT "/data.json"               replaces the data file
//   PATCH "/data.json"             applies a list of changes to it
//   GET "/backups.json"            the backups of the data file
//   POST "/backups/restore"        puts one back
//   GET "/auth/google"             the sign-in return page
//   GET "/auth/google/jeton"       the token hand-over
//   anything else                  "404 Not Found", "Introuvable"
class Router
{
public:
    Router(DataStore store, QString dashboardFile);

    HttpMessage::Response respond(const QString &method, const QString &path, const QString &query,
                                  const QByteArray &body) const;

    void setDashboardFile(const QString &path) { m_dashboardFile = path; }
    AccountHooks hooks;

private:
    HttpMessage::Response dashboardPage() const;
    HttpMessage::Response dataFile() const;
    HttpMessage::Response replaceDataFile(const QByteArray &body) const;
    HttpMessage::Response changeDataFile(const QByteArray &body) const;
    HttpMessage::Response backupList() const;
    HttpMessage::Response restoreBackup(const QByteArray &body) const;
    HttpMessage::Response tokenHandOver(const QString &query) const;

    DataStore m_store;
    QString m_dashboardFile;
};
