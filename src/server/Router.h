#pragma once

#include "store/DataStore.h"
#include "server/HttpMessage.h"

#include <QDateTime>
#include <QJsonObject>

#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <span>

// What the routes need of the account. Both stay empty until the account
// exists; the application sets them when it wires the account in.
struct AccountHooks {
    // Hands over the code the backend gave the browser at the end of a Google
    // sign-in; the account exchanges it, with the secret only its own sign-in
    // holds, for a session, then calls `stored` once with the outcome. False
    // at once, and `stored` never called, when no sign-in of its own awaits
    // a code.
    std::function<bool(const QString &code, std::function<void(bool)> stored)> terminerGoogle;
    // Schedules a push of the data file after the dashboard changed it.
    std::function<void()> planifier;
    // A half hour was answered from the command line: the panel and the tray follow.
    std::function<void(const QString &date, const QString &slot)> answered;
    // A file the sync set aside merged back into the data file.
    std::function<QJsonObject(const QJsonObject &setAside, const QJsonObject &dataFile)> mergeBack;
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
    using Reply = std::function<void(const HttpMessage::Response &)>;
    // What a handler is given of the request.
    struct Request {
        const QString &query;
        const QByteArray &body;
        // For a handler whose answer comes later: it returns nothing and
        // calls this once.
        const Reply &later;
    };
    using Handler = std::optional<HttpMessage::Response> (Router::*)(const Request &) const;

    // Whom the request policy takes a route from, from the most open to the
    // strictest.
    enum class Caller {
        anyPage,    // it only reads: a page of another site never sees the answer
        ownOrigin,  // it changes the data file: not from another site's page
        ownPage,    // it hands the Google sign-in over: only from this server's own page
    };

    struct Route {
        QStringView method;
        QStringView path;
        Handler handler;
        Caller caller;
        // The largest body it takes; 0: none. The server refuses a longer one
        // from the head alone, without reading it.
        qint64 maxBody;
    };

    // Every route, once, in the order they are tried.
    static std::span<const Route> routes();
    // The route that answers `method` on `path`; nothing: "404 Not Found".
    static const Route *find(QStringView method, QStringView path);

    // `store` must outlive the router.
    Router(DataStore &store, QString dashboardFile);

    // Calls `reply` once with the response, at once or, for the sign-in
    // hand-over, when the account has the outcome.
    void respond(const QString &method, const QString &path, const QString &query, const QByteArray &body,
                 const Reply &reply) const;

    void setDashboardFile(const QString &path) { m_dashboardFile = path; }
    // The clock that decides which days the page carries for its first view.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    AccountHooks &accountHooks() { return m_hooks; }

private:
    std::optional<HttpMessage::Response> dashboardPage(const Request &) const;
    QByteArray firstDays() const;
    std::optional<HttpMessage::Response> dataFile(const Request &) const;
    std::optional<HttpMessage::Response> replaceDataFile(const Request &request) const;
    std::optional<HttpMessage::Response> changeDataFile(const Request &request) const;
    std::optional<HttpMessage::Response> backupList(const Request &) const;
    std::optional<HttpMessage::Response> restoreBackup(const Request &request) const;
    std::optional<HttpMessage::Response> mergeBackup(const Request &request) const;
    std::optional<HttpMessage::Response> signInReturnPage(const Request &) const;
    std::optional<HttpMessage::Response> codeHandOver(const Request &request) const;
    std::optional<HttpMessage::Response> calendarFeed(const Request &) const;
    std::optional<HttpMessage::Response> answer(const Request &request) const;

    DataStore &m_store;
    QString m_dashboardFile;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    AccountHooks m_hooks;
};
