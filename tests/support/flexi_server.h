// The test's side of the stand-in ABRA Flexi server (tests/standins/
// flexi_server): starts it on 127.0.0.1, scripts its answers, switches its
// certificate and reads what it received. The server ends with this object.
#pragma once

#include <winsock2.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/files.h"

namespace korvel::test {

struct FlexiRecord {
  bool handshake = false;  // a TLS handshake finished (plain: true)
  std::size_t bytes = 0;   // bytes of the request that arrived after it
  std::string version;     // the TLS version, as "TLSv1.3"
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // "" when absent
};

class FlexiServer {
 public:
  // tls false: plain http.
  explicit FlexiServer(bool tls = true);
  ~FlexiServer();
  FlexiServer(const FlexiServer&) = delete;
  FlexiServer& operator=(const FlexiServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" or "http://...".
  std::string url() const;
  // Serves certificate "a" or "b" from now on (oldestTLS: over TLS 1.0
  // and 1.1 only); its pin.
  std::string UseCert(const std::string& name, bool oldestTLS = false);
  std::string Pin(const std::string& name);
  // The answers of the next requests, in order (JSON objects as the script
  // reads them); afterwards the default answer (200 with a company list).
  void Answers(const std::vector<core::json::Value>& list);
  // The connections so far, and forgetting them.
  std::vector<FlexiRecord> Records();
  void Clear();

 private:
  core::json::Value command(const core::json::Value& cmd);
  TempDir dir_;
  bool tls_;
  int port_ = 0;
  SOCKET control_ = INVALID_SOCKET;
  std::string pending_;
};

// An answer: status, body and optional extra fields.
core::json::Value FlexiReply(int status, const std::string& body = "");

}  // namespace korvel::test
