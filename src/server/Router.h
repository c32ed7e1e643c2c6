#pragma once

#include "store/DataStore.h"
#include "server/HttpMessage.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <span>

// What the routes need of the account. Both stay empty until the account
// exists; the application sets them when it wires the account in.
struct AccountHooks {
    // Hands the Google sign-in tokens over and returns at once; the account
    // checks them with the backend and stores the session. False when the
    // account refuses them at once: no sign-in of its own awaits them.
    std::function<bool(const QString &access, const QString &refresh)> terminerGoogle;
    // Schedules a push of the data file after the dashboard changed it.
    std::function<void()> planifier;
    // A half hour was answered from the command line: the panel and the tray follow.
    std::function<void(const QString &date, const QString &slot)> answered;
};

// Turns one request into one response: the first of routes() whose method
// and path equal the request's, compared as exact text, answers it; anything
// else gets "404 Not Found", "Introuvable".
//
// Plain-text error bodies are French whatever the interface language
// ("Introuvable", "jetons manquants", "aucune connexion Google en attente"),
// except the missing dashboard's, which follows it. The "error" of a JSON
// refusal is English; the page shows it as the reason.
class Router
{
public:
    // What a handler is given of the request.
    struct Request {
        const QString &query;
        const QByteArray &body;
    };
    using Handler = HttpMessage::Response (Router::*)(const Request &) const;

    struct Route {
        QStringView method;
        QStringView path;
        Handler handler;
        // It changes the data file or hands over sign-in tokens, so the
        // request policy takes it only from the dashboard's own origin.
        bool changesState;
    };

    // Every route, once, in the order they are tried.
    static std::span<const Route> routes();

    // `store` must outlive the router.
    Router(DataStore &store, QString dashboardFile);

    HttpMessage::Response respond(const QString &method, const QString &path, const QString &query,
                                  const QByteArray &body) const;

    void setDashboardFile(const QString &path) { m_dashboardFile = path; }
    AccountHooks &accountHooks() { return m_hooks; }

private:
    HttpMessage::Response dashboardPage(const Request &) const;
    HttpMessage::Response dataFile(const Request &) const;
    HttpMessage::Response recentDataFile(const Request &request) const;
    HttpMessage::Response replaceDataFile(const Request &request) const;
    HttpMessage::Response changeDataFile(const Request &request) const;
    HttpMessage::Response backupList(const Request &) const;
    HttpMessage::Response restoreBackup(const Request &request) const;
    HttpMessage::Response signInReturnPage(const Request &) const;
    HttpMessage::Response tokenHandOver(const Request &request) const;
    HttpMessage::Response calendarFeed(const Request &) const;
    HttpMessage::Response answer(const Request &request) const;

    DataStore &m_store;
    QString m_dashboardFile;
    AccountHooks m_hooks;
};
