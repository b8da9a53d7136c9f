// One HTTP exchange with an ABRA Flexi server's REST API, for the service's
// "flexi" messages and for the sign-in's test: the path rules, the user's
// Basic credentials, the certificate pin of servers on the user's own
// network, at most one tightly bounded redirect, a bounded answer, and the
// word "outcome_unknown" on the failures after which a write may have
// happened.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace korvel::app {

// "outcome_unknown": wrapped by the failures after which a PUT may have
// written.
extern const core::Error errOutcomeUnknown;

inline constexpr std::size_t kFlexiRequestLimit = 8u << 20;

struct FlexiAnswer {
  int status = 0;
  std::string contentType;
  std::string body;
  // The pin of a local server's certificate met in the exchange; "" for
  // other servers, or when no TLS connection was made.
  std::string pinSeen;
};

// The caller's end of the exchange; the exchange itself ends after 120 s.
struct FlexiContext {
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// One exchange: server is a NormalizeFlexiURL result, path begins with "/".
// Any status outside 300 to 399 is a success (401, 402 and 500 too).
core::Error flexiDo(const FlexiContext& ctx, const std::string& server, const std::string& user,
                    const std::string& password, const std::string& keptPin, const std::string& method,
                    const std::string& path, const std::string& body, FlexiAnswer& out);

}  // namespace korvel::app
