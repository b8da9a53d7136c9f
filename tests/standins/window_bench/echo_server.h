// A WebSocket echo server on 127.0.0.1: the floor of one message's round
// trip on loopback, without any of the agent's work.
#pragma once

#include <cstdint>
#include <thread>

namespace korvel::bench {

class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  std::uint16_t Port() const { return port_; }

 private:
  void serve();
  std::uintptr_t listen_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace korvel::bench
