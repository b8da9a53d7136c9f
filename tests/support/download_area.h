// A stand-in for the service's download area: a small HTTP/1.1 server on
// 127.0.0.1 with an ephemeral port whose routes a test sets: a status with a
// body, a redirect, a body that stalls after its first bytes. Every request
// is answered on its own connection, which is then closed. It may also stand
// for the whole service origin: on a port of the test's choosing, WebSocket
// upgrades are passed on to the service stand-in's port.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace korvel::test {

struct Route {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string location;  // sent as Location when not empty
  // After this many bytes of the body the answer stalls for stall (a slow body).
  std::size_t stallAfter = 0;
  std::chrono::milliseconds stall{0};
};

class DownloadArea {
 public:
  // port 0: an ephemeral one.
  explicit DownloadArea(std::uint16_t port = 0);
  ~DownloadArea();
  DownloadArea(const DownloadArea&) = delete;
  DownloadArea& operator=(const DownloadArea&) = delete;

  std::uint16_t Port() const { return listen_.Port(); }
  // "http://127.0.0.1:PORT"
  std::string Origin() const;
  void Set(const std::string& path, Route r);
  void Ok(const std::string& path, const std::string& body) { Answer(path, 200, "OK", body); }
  void Answer(const std::string& path, int status, const std::string& reason, const std::string& body = "");
  void Redirect(const std::string& path, int status, const std::string& reason, const std::string& location);
  // The body's first `after` bytes, then nothing for `stall`, then the rest.
  void Slow(const std::string& path, const std::string& body, std::size_t after, std::chrono::milliseconds stall);
  void Remove(const std::string& path);
  // Connections that ask for a WebSocket upgrade go to 127.0.0.1:port from
  // now on, both ways byte for byte; 0 (the default) closes them at once.
  void ForwardUpgrades(std::uint16_t port) { forward_ = port; }
  // The paths asked for, in order.
  std::vector<std::string> Requests();

 private:
  void acceptLoop();
  void serve(SOCKET s);
  void relay(SOCKET s, const std::string& head);

  LoopbackSocket listen_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint16_t> forward_{0};
  std::vector<SOCKET> relayed_;  // open relay sockets, closed when stopping
  std::thread accept_;
};

}  // namespace korvel::test
