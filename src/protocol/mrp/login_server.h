// Whether MRP-K/S's own sign-in window names the server of the connection
// kept in the Korvel app: the window's title carries the server in square
// brackets ("Přihlášení [srv01/3050]").
#pragma once

#include <string>
#include <string_view>

namespace korvel::protocol {

// The server name as both sides are compared: trimmed and lower-cased, cut
// at the last "/", an IPv6 literal's brackets or a single ":port" dropped,
// and the loopback addresses as "localhost".
std::string mrpServerName(std::string_view server);

// Whether the bracketed part of title (from its first "[" to its last "]")
// names the same server as server; an empty or missing part never does.
bool MRPLoginServer(std::string_view title, std::string_view server);

}  // namespace korvel::protocol
