#include "echo_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/base64.h"

namespace korvel::bench {

namespace {

bool recvAll(SOCKET s, char* buf, int n) {
  while (n > 0) {
    int got = ::recv(s, buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= got;
  }
  return true;
}

std::string acceptKey(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::uint8_t digest[20] = {};
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  DWORD n = 20;
  if (::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (::CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash)) {
      ::CryptHashData(hash, reinterpret_cast<const BYTE*>(in.data()), static_cast<DWORD>(in.size()), 0);
      ::CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0);
      ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(prov, 0);
  }
  return core::Base64Encode(digest, 20);
}

void echo(SOCKET s) {
  std::string req;
  char c;
  while (req.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) req += c;
  std::size_t k = req.find("Sec-WebSocket-Key:");
  if (k == std::string::npos) k = req.find("sec-websocket-key:");
  if (k == std::string::npos) return;
  std::size_t start = req.find_first_not_of(' ', k + 18), end = req.find("\r\n", k);
  std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + acceptKey(req.substr(start, end - start)) + "\r\n\r\n";
  ::send(s, resp.data(), static_cast<int>(resp.size()), 0);
  for (;;) {
    unsigned char h[2];
    if (!recvAll(s, reinterpret_cast<char*>(h), 2)) return;
    int opcode = h[0] & 0x0F;
    std::uint64_t len = h[1] & 0x7F;
    if (len == 126) {
      unsigned char e[2];
      if (!recvAll(s, reinterpret_cast<char*>(e), 2)) return;
      len = (e[0] << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      if (!recvAll(s, reinterpret_cast<char*>(e), 8)) return;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | e[i];
    }
    unsigned char mask[4] = {};
    if (h[1] & 0x80 && !recvAll(s, reinterpret_cast<char*>(mask), 4)) return;
    std::string payload(len, '\0');
    if (len && !recvAll(s, payload.data(), static_cast<int>(len))) return;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 8) return;
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (len < 126) {
      frame += static_cast<char>(len);
    } else if (len < 65536) {
      frame += static_cast<char>(126);
      frame += static_cast<char>(len >> 8);
      frame += static_cast<char>(len & 0xFF);
    } else {
      frame += static_cast<char>(127);
      for (int i = 7; i >= 0; --i) frame += static_cast<char>((len >> (8 * i)) & 0xFF);
    }
    frame += payload;
    ::send(s, frame.data(), static_cast<int>(frame.size()), 0);
  }
}

}  // namespace

EchoServer::EchoServer() {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 4);
  int n = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  listen_ = l;
  thread_ = std::thread([this] { serve(); });
}

EchoServer::~EchoServer() {
  ::closesocket(static_cast<SOCKET>(listen_));
  if (thread_.joinable()) thread_.join();
}

void EchoServer::serve() {
  for (;;) {
    SOCKET s = ::accept(static_cast<SOCKET>(listen_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one);
    std::thread([s] {
      echo(s);
      ::closesocket(s);
    }).detach();
  }
}

}  // namespace korvel::bench
