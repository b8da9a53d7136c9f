// The two ways one ABRA Flexi request travels: a small HTTP/1.1 client of
// our own for servers on the user's own network (plain http on loopback, or
// TLS whose certificate is compared with the kept pin before any byte of
// the request is sent), and WinHTTP with the system's verification for the
// others. One call is one connection; redirects come back to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace korvel::app {

struct flexiRequest {
  std::string method;
  std::string scheme;  // "https" or "http"
  std::string host;    // without brackets
  std::string port;    // digits, "" for the scheme's own
  std::string target;  // the path with query as sent, escaped
  std::string authorization;  // the Authorization header's value
  std::string body;
  // Pinned exchanges: the pin to compare ("" for none: the pin is only seen).
  std::string keptPin;
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;

  // scheme://host[:port] and the target, for failure texts.
  std::string url() const;
};

// How far an exchange came before it failed.
enum class flexiStage {
  done,
  notSent,   // no connection, a TLS or certificate failure: nothing was sent
  noAnswer,  // the request was (or may have been) sent, no answer came
  brokeOff,  // the answer's body broke off
  tooLarge,  // the body was longer than kFlexiAnswerLimit
};

struct flexiResponse {
  int status = 0;
  std::string contentType, location;
  std::string body;
  std::string pinSeen;  // pinned exchanges: the server certificate's pin
  flexiStage stage = flexiStage::done;
  core::Error err;  // with stage != done: what failed
};

inline constexpr std::size_t kFlexiAnswerLimit = 16u << 20;

// The pin of a certificate: SHA-256 of its DER bytes, 64 lower-case hex digits.
std::string flexiPin(const std::uint8_t* der, std::size_t size);

// Local servers: our own HTTP/1.1 client over TCP, and over TLS 1.2 or later
// for "https" with the pin check between the handshake and the request.
flexiResponse flexiPinnedExchange(const flexiRequest& req);
// Other servers: WinHTTP, the system's verification of the certificate
// chain and name, no redirects followed, no connection kept.
flexiResponse flexiSystemExchange(const flexiRequest& req);

}  // namespace korvel::app
