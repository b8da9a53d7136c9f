// The ONIX API client: one HTTP request to the kept ONIX API connection per
// "ONIXAPI" call (the ONIX API hook) or per sign-in check. The token goes
// only to the kept address, in its Authorization header, and an answer that
// repeats it is withheld before anyone else sees it.
//
// Plain http: ONIX API servers usually stand in the company's own network
// and speak plain http there. The token travels in clear only to a host on
// the local network (loopback, private and link-local addresses, by every
// address its name resolves to); to any other host only https is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win32/dispatch/onix_api.h"

namespace korvel::app {

using ONIXDeadline = std::chrono::steady_clock::time_point;

// Request bodies above this are refused unsent.
inline constexpr std::size_t kONIXRequestLimit = 8u << 20;
// Answers above this are not returned.
inline constexpr std::size_t kONIXAnswerLimit = 32u << 20;
// The longest a request may take, whatever the caller's deadline.
inline constexpr std::chrono::seconds kONIXClientLimit{120};

// One request: method and path (relative to base, which ends in "/api/v1/")
// with the token and the database in the headers, no proxy, no redirect
// followed, a new connection, at most until deadline.
win32::ONIXAnswer onixDo(ONIXDeadline deadline, const std::string& base, const std::string& database,
                         const std::string& token, const std::string& method, const std::string& path,
                         const std::vector<std::uint8_t>& body);

// Whether body holds token: in its bytes, or in any JSON string of it once
// the string's escapes are decoded.
bool repeats(std::string_view body, std::string_view token);

// The short reason of a failed exchange: "timed out", "connection refused",
// "unknown server name" or "connection failed". Also for the MRP-K/S
// service API client.
std::string netWhy(const core::Error& err);

// What the ONIX API hook does with one "ONIXAPI" call: the kept login
// "onixapi" read under loginMu, the service's connection id compared, one
// request (30 s for the probe, else 120 s) and its log line.
win32::ONIXAnswer onixAPIHook(std::mutex& loginMu, const std::string& loginDir, const std::string& method,
                              const std::string& path, const std::vector<std::uint8_t>& body,
                              const std::string& conn);

// Nil when the token may go to base: https, or plain http to a host whose
// every address is on the local network. Resolves the host's name.
core::Error onixPlainHTTPAllowed(const std::string& base);
// The error of a plain-http base outside the local network.
extern const core::Error errONIXPlainHTTP;

}  // namespace korvel::app
