// TCP on 127.0.0.1 for the tests' servers: a socket bound to a port of
// 127.0.0.1 with Winsock started for its life, and sending a whole buffer.
// Header only, as the stand-in programs that build a server of tests/support
// into themselves take no other file.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvel::test {

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: a free one
  bool listen = true;      // false: bound only, so that connections are refused
  bool reuseAddress = false;
};

// A TCP socket on 127.0.0.1, closed and Winsock cleaned up when it goes.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(LoopbackOptions options = {});
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  SOCKET Socket() const { return s_; }
  std::uint16_t Port() const { return port_; }
  // Closes the socket once, so that an accept waiting on it returns.
  void Close();

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
};

// Sends all n bytes of p; false when the connection failed first.
bool SendAll(SOCKET s, const char* p, std::size_t n);

inline LoopbackSocket::LoopbackSocket(LoopbackOptions options) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  // A fixed port is taken again while the connections of an earlier run
  // still wait out their close.
  if (options.reuseAddress) {
    BOOL reuse = TRUE;
    ::setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  }
  ::bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (options.listen) ::listen(s_, 16);
  int len = sizeof(addr);
  ::getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

inline LoopbackSocket::~LoopbackSocket() {
  Close();
  ::WSACleanup();
}

inline void LoopbackSocket::Close() {
  if (!closed_.exchange(true)) ::closesocket(s_);
}

inline bool SendAll(SOCKET s, const char* p, std::size_t n) {
  while (n > 0) {
    int sent = ::send(s, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace korvel::test
