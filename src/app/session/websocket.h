// A WebSocket client connection over WinHTTP in asynchronous mode (a
// synchronous receive cannot be cancelled: closing the handle from another
// thread does not wake it). Time limits are our own timers, since WinHTTP
// offers no receive time-out for WebSockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::app {

// A ws:// or wss:// address taken apart (WinHttpCrackUrl refuses both).
struct WebSocketURL {
  bool secure = false;  // wss
  std::string host;     // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  bool hasPort = false;
  std::string path;  // with the query; "/" when none
};
core::Error ParseWebSocketURL(std::string_view url, WebSocketURL& out);

class WebSocket {
 public:
  struct State;

  // Dials url within timeout (or until stop is requested), sending the
  // User-Agent header.
  static core::Error Dial(const std::string& url, const std::string& userAgent, std::chrono::nanoseconds timeout,
                          std::stop_token stop, std::shared_ptr<WebSocket>& out);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // A number of its own, never reused within the process: the connection's
  // identity.
  std::uint64_t id() const { return id_; }

  // Messages larger than limit end the connection with a read error.
  void SetReadLimit(std::size_t limit) { readLimit_ = limit; }

  // Writes one text message; a write that does not finish within timeout
  // closes the connection (a half-written frame cannot be taken back).
  core::Error WriteText(std::string_view text, std::chrono::nanoseconds timeout);

  // Reads the next whole text message; ends with an error when the
  // connection ends, a message is too large or not text, or stop is
  // requested (which closes the connection). A timeout of zero waits for ever.
  core::Error Read(std::string& out, std::stop_token stop, std::chrono::nanoseconds timeout = {});

  // Closes the connection at once, without a closing handshake; pending
  // reads and writes end with an error.
  void Close();

 private:
  WebSocket();
  std::shared_ptr<State> state_;
  std::uint64_t id_;
  std::size_t readLimit_ = 64u << 20;
};

}  // namespace korvel::app
