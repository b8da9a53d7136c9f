// The pure rules of ABRA Flexi requests: the form of a server address, which
// hosts count as the user's own network, the grammar of a request's path and
// query, and the shape of a PUT's records. The agent reaches ABRA Flexi only
// in this narrow shape: reads of records and of record prints, and writes of
// records into a fixed set of agendas; never deletions, actions, users,
// rights, settings, backups or licences.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvel::protocol {

// The query keys a request may carry (their values are not tested).
const std::set<std::string, std::less<>>& flexiQueryKeys();
// The agendas no request reaches, for reading neither.
const std::set<std::string, std::less<>>& flexiRefusedAgendas();
// The agendas a PUT may write.
const std::set<std::string, std::less<>>& flexiWritableAgendas();

// The canonical form of an ABRA Flexi server's address: "https" (or "http"
// for a loopback host), "://", the lower-case host (an IPv6 address in
// brackets) and, when given, ":" and the port. Host names that read as
// numbers in any form other than a plain dotted IPv4 address (2130706433,
// 0x7f.1, 127.1, 010.0.0.1) are refused: resolvers read them as addresses
// that the rules below would not see.
core::Error NormalizeFlexiURL(std::string_view address, std::string& url);

// "localhost" or an address in 127.0.0.0/8 or ::1 (also as ::ffff:127.x).
bool FlexiLoopback(std::string_view host);
// The host is on the user's own network: loopback; a private address
// (10/8, 172.16/12, 192.168/16, fc00::/7); or a name (not an address, nor a
// number in another form) ending in ".local", ".lan", ".internal",
// ".home.arpa", or without any dot. The suffixes compare in the case given.
bool FlexiLocal(std::string_view host);

// The agenda a request path names ("/c/<company>/<agenda>..."), without
// ".json" or ".pdf"; "" for any other path.
std::string FlexiAgenda(std::string_view path);
// The company segment: the third piece of the path split at "/" into at
// most four pieces; "" with fewer.
std::string flexiCompany(std::string_view path);

// Whether method and path (with query) may be sent; else why not.
core::Error FlexiPathOK(std::string_view method, std::string_view path);

// Whether a PUT's body for agenda may be sent: {"winstrom": {agenda: ...}}
// with no "@action" member anywhere. The body is read token by token and an
// object that names a member twice is refused: a reader that keeps one copy
// could see other records than the server, which may act on the other.
core::Error FlexiBodyOK(std::string_view agenda, std::string_view body);

// A form-encoded query as its decoded pairs in order; false when it is not
// one (a bad percent escape, a ";").
bool ParseFlexiQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out);

// A PUT that is no dry run: the parsed query lacks the key "dry-run" or
// gives it any value but "true".
bool FlexiRealWrite(std::string_view method, std::string_view path);

// The host of a host with an optional port: the text before the first ":",
// or between "[" and the first "]" when it begins with "[".
std::string hostOnly(std::string_view text);

}  // namespace korvel::protocol
