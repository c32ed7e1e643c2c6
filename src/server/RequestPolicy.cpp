#include "server/RequestPolicy.h"

#include "server/Router.h"

#include <algorithm>

namespace RequestPolicy {

static bool namesThisServer(const QString &authority, quint16 port)
{
    const QString suffix = QLatin1Char(':') + QString::number(port);
    return authority.compare(QLatin1String("127.0.0.1") + suffix, Qt::CaseInsensitive) == 0
        || authority.compare(QLatin1String("localhost") + suffix, Qt::CaseInsensitive) == 0;
}

static bool hostAllowed(const HttpMessage::RequestHead &head, quint16 port)
{
    return std::all_of(head.hosts.cbegin(), head.hosts.cend(),
                       [port](const QString &host) { return namesThisServer(host, port); });
}

// As the route table says. A path that has only guarded routes is guarded
// whatever the method, as strictly as its strictest route, so a wrong method
// meets the guard before the "404 Not Found"; on a path that also serves
// reads only the guarded routes are.
static Router::Caller callerRequired(const HttpMessage::RequestHead &head)
{
    if (const Router::Route *route = Router::find(head.method, head.path))
        return route->caller;
    bool pathReads = false;
    Router::Caller strictest = Router::Caller::anyPage;
    for (const Router::Route &route : Router::routes()) {
        if (route.path != head.path)
            continue;
        pathReads = pathReads || route.caller == Router::Caller::anyPage;
        strictest = std::max(strictest, route.caller);
    }
    return pathReads ? Router::Caller::anyPage : strictest;
}

static bool sameText(const QString &value, const char *expected)
{
    return value.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

static bool ownOrigins(const HttpMessage::RequestHead &head, quint16 port)
{
    return std::all_of(head.origins.cbegin(), head.origins.cend(), [port](const QString &origin) {
        return origin.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) && namesThisServer(origin.mid(7), port);
    });
}

static bool callerAllowed(const HttpMessage::RequestHead &head, quint16 port, Router::Caller required)
{
    switch (required) {
    case Router::Caller::anyPage:
        return true;
    case Router::Caller::ownOrigin:
        return ownOrigins(head, port)
            && std::none_of(head.fetchSites.cbegin(), head.fetchSites.cend(),
                            [](const QString &site) { return sameText(site, "cross-site"); });
    case Router::Caller::ownPage:
        // Pages on other ports of this machine are "same-site"; so is a page
        // that the browser was sent to by another site. Only a request the
        // browser itself marks as coming from this origin passes.
        return ownOrigins(head, port) && !head.fetchSites.isEmpty()
            && std::all_of(head.fetchSites.cbegin(), head.fetchSites.cend(),
                           [](const QString &site) { return sameText(site, "same-origin"); });
    }
    return false;
}

std::optional<HttpMessage::Response> refusal(const HttpMessage::RequestHead &head, quint16 port)
{
    if (hostAllowed(head, port) && callerAllowed(head, port, callerRequired(head)))
        return std::nullopt;
    return HttpMessage::Response{QByteArrayLiteral("403 Forbidden"), HttpMessage::htmlType, {}};
}

}
