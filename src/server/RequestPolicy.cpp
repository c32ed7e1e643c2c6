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

// As the route table says. A path that has only routes that change state is
// guarded whatever the method, so a wrong method meets the guard before the
// "404 Not Found"; on a path that also serves reads only those routes are.
static bool changesState(const HttpMessage::RequestHead &head)
{
    bool pathChanges = false;
    bool pathReads = false;
    for (const Router::Route &route : Router::routes()) {
        if (route.path != head.path)
            continue;
        if (route.method == head.method)
            return route.changesState;
        (route.changesState ? pathChanges : pathReads) = true;
    }
    return pathChanges && !pathReads;
}

static bool originAllowed(const HttpMessage::RequestHead &head, quint16 port)
{
    const auto crossSite = [](const QString &site) { return site.compare(QLatin1String("cross-site"), Qt::CaseInsensitive) == 0; };
    const auto ownOrigin = [port](const QString &origin) {
        return origin.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) && namesThisServer(origin.mid(7), port);
    };
    return std::none_of(head.fetchSites.cbegin(), head.fetchSites.cend(), crossSite)
        && std::all_of(head.origins.cbegin(), head.origins.cend(), ownOrigin);
}

std::optional<HttpMessage::Response> refusal(const HttpMessage::RequestHead &head, quint16 port)
{
    if (hostAllowed(head, port) && (!changesState(head) || originAllowed(head, port)))
        return std::nullopt;
    return HttpMessage::Response{QByteArrayLiteral("403 Forbidden"), HttpMessage::htmlType, {}};
}

}
