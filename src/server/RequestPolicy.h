#pragma once

#include "HttpMessage.h"

// Who may talk to the local server. It listens on 127.0.0.1 only, but any web
// page the user visits can make the browser send requests there; these rules
// keep such pages from reading or replacing the data file and from handing
// over sign-in tokens.
namespace RequestPolicy {

// A Host header, when there is one, must name this server as the browser
// reached it: "127.0.0.1:<port>" or "localhost:<port>". Anything else is a
// page that pointed its own domain name at 127.0.0.1 (DNS rebinding).
bool hostAllowed(const HttpMessage::RequestHead &head, quint16 port);

// Replacing the data file and handing over tokens are refused to requests
// that a browser marks as coming from another site, or whose Origin is not
// this server.
bool changesState(const HttpMessage::RequestHead &head);
bool originAllowed(const HttpMessage::RequestHead &head, quint16 port);

// "403 Forbidden" when one of the rules above refuses the request.
std::optional<HttpMessage::Response> refusal(const HttpMessage::RequestHead &head, quint16 port);

}
