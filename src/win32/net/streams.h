// Byte streams to a server: a TCP connection, and TLS over it through
// SChannel with the certificate left to the caller. The TLS handshake ends
// before anything of the caller's is written, so a caller can look at the
// server's certificate (and drop the connection) before a single byte of its
// request leaves the computer; WinHTTP under Wine sends the request first.
//
// Every blocking step keeps to the limits' deadline, and a stop request
// breaks a step that waits.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvel::win32 {

struct NetLimits {
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
};

// Failures of a step, as kinds that Is() finds beside the text.
extern const core::Error errNetTimeout;   // the deadline passed
extern const core::Error errNetStopped;   // the stop was requested
extern const core::Error errNetClosed;    // the peer ended the connection

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Writes all of data.
  virtual core::Error Write(const char* data, std::size_t size) = 0;
  // Reads at most size bytes into buf; got 0 with no error at the peer's end.
  virtual core::Error Read(char* buf, std::size_t size, std::size_t& got) = 0;
};

class TcpStream : public ByteStream {
 public:
  // Connects to host (a name or an address) and port.
  static core::Error Dial(const std::string& host, std::uint16_t port, const NetLimits& limits,
                          std::unique_ptr<TcpStream>& out);
  ~TcpStream() override;
  core::Error Write(const char* data, std::size_t size) override;
  core::Error Read(char* buf, std::size_t size, std::size_t& got) override;

 private:
  TcpStream(SOCKET s, const NetLimits& limits);
  core::Error ready(bool forWrite);
  SOCKET s_;
  NetLimits limits_;
};

class TlsStream : public ByteStream {
 public:
  // The TLS handshake (1.2 or later) over tcp, naming serverName. The
  // server's certificate is not checked here: see PeerCertificate.
  static core::Error Handshake(std::unique_ptr<TcpStream> tcp, const std::string& serverName,
                               std::unique_ptr<TlsStream>& out);
  ~TlsStream() override;
  // The DER bytes of the server's leaf certificate; empty when it sent none.
  const std::vector<std::uint8_t>& PeerCertificate() const { return peer_; }
  core::Error Write(const char* data, std::size_t size) override;
  core::Error Read(char* buf, std::size_t size, std::size_t& got) override;

  struct State;

 private:
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> st_;
  std::vector<std::uint8_t> peer_;
};

}  // namespace korvel::win32
