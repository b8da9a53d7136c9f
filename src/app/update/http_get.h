// The updater's HTTP reads of the download area over WinHTTP (the system's
// WinHTTP proxy setting, as the session uses). Redirects are followed only to
// the same scheme and host (with port) as the service's origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace korvel::app {

// Where a request may go and until when.
struct HttpLimits {
  std::string origin;  // scheme://host[:port] that every redirect must keep
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
};

struct HttpAnswer {
  int status = 0;
  std::string statusLine;  // "404 Not Found"
};

// Receives the body in pieces; an error stops the read and is returned.
using BodySink = std::function<core::Error(const char* data, std::size_t size)>;

// GET url. At most limit body bytes reach sink (a longer body is cut there
// without error); the body is read only for status 200.
core::Error httpGet(const std::string& url, const HttpLimits& limits, std::int64_t limit, const BodySink& sink,
                    HttpAnswer& answer);

// The address a redirect's Location names, resolved against the address
// asked for; "" when it leaves origin's scheme and host.
std::string redirectTarget(const std::string& origin, const std::string& current, const std::string& location);

// The error of a redirect that leaves the service's origin.
extern const core::Error errRedirect;

}  // namespace korvel::app
