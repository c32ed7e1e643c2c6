#pragma once

#include "server/HttpMessage.h"

// Who may talk to the local server. It listens on 127.0.0.1 only, but any web
// page the user visits can make the browser send requests there; these rules
// keep such pages from replacing the data file and from handing a sign-in
// over, and any page from reading it through a name of its own.
namespace RequestPolicy {

// "403 Forbidden" when
// - a Host header does not name this server as the browser reached it,
//   "127.0.0.1:<port>" or "localhost:<port>": a page that pointed its own
//   domain name at 127.0.0.1 (DNS rebinding). A request without Host passes;
// - the request changes the data file (a route of Router::routes() that
//   says so, or any method on a path that has only such routes), and the
//   browser marks it as coming from another site (Sec-Fetch-Site:
//   cross-site) or its Origin is not this server;
// - the request hands the Google sign-in over, and the browser does not
//   mark it Sec-Fetch-Site: same-origin, or its Origin is not this server.
std::optional<HttpMessage::Response> refusal(const HttpMessage::RequestHead &head, quint16 port);

}
