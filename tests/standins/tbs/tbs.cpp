// tbs.dll stand-in: a context is a port of the simulator; each command is
// one TCP exchange with it (the simulator serves one connection at a time, so
// contexts of several processes take turns). As the real service does, a
// context's closing flushes the objects and sessions it left loaded.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace {

using TbsResult = UINT32;
constexpr TbsResult kSuccess = 0;
constexpr TbsResult kInternal = 0x80284001;
constexpr TbsResult kBadParameter = 0x80284002;
constexpr TbsResult kInsufficientBuffer = 0x80284005;
constexpr TbsResult kIOError = 0x80284006;
constexpr TbsResult kTpmNotFound = 0x8028400F;
constexpr std::size_t kLimit = 64 * 1024;

struct context {
  unsigned short port;
  std::mutex mu;
  std::set<std::uint32_t> loaded;  // transient objects and sessions made here
};

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool sendAll(SOCKET s, const std::uint8_t* p, std::size_t n) {
  while (n) {
    int k = ::send(s, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool recvAll(SOCKET s, std::uint8_t* p, std::size_t n) {
  while (n) {
    int k = ::recv(s, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One command to the simulator and its whole response.
TbsResult exchange(unsigned short port, const std::uint8_t* cmd, std::size_t n, std::vector<std::uint8_t>& out) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kIOError;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  TbsResult r = kIOError;
  std::uint8_t head[10];
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && sendAll(s, cmd, n) && recvAll(s, head, 10)) {
    std::uint32_t size = be32(head + 2);
    if (size >= 10 && size <= kLimit) {
      out.assign(head, head + 10);
      out.resize(size);
      if (recvAll(s, out.data() + 10, size - 10)) r = kSuccess;
    }
  }
  ::closesocket(s);
  return r;
}

// The handles a command makes and the one FlushContext ends.
void track(context* c, const std::uint8_t* cmd, std::size_t n, const std::vector<std::uint8_t>& resp) {
  if (n < 10 || resp.size() < 10 || be32(resp.data() + 6) != 0) return;
  std::uint32_t code = be32(cmd + 6);
  std::lock_guard lock(c->mu);
  if ((code == 0x131 || code == 0x157 || code == 0x176) && resp.size() >= 14) c->loaded.insert(be32(resp.data() + 10));
  if (code == 0x165 && n >= 14) c->loaded.erase(be32(cmd + 10));
}

}  // namespace

extern "C" {

__declspec(dllexport) TbsResult WINAPI Tbsi_Context_Create(const void* params, void** out) {
  if (!params || !out) return kBadParameter;
  char port[16];
  DWORD got = ::GetEnvironmentVariableA("KORVEL_TEST_TPM", port, sizeof port);
  if (got == 0 || got >= sizeof port) return kTpmNotFound;
  int p = std::atoi(port);
  if (p <= 0 || p > 65535) return kTpmNotFound;
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kInternal;
  *out = new context{static_cast<unsigned short>(p), {}, {}};
  return kSuccess;
}

__declspec(dllexport) TbsResult WINAPI Tbsip_Context_Close(void* handle) {
  auto* c = static_cast<context*>(handle);
  if (!c) return kBadParameter;
  for (std::uint32_t h : c->loaded) {
    std::uint8_t flush[14] = {0x80, 0x01, 0, 0, 0, 14, 0, 0, 0x01, 0x65,
                              static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                              static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
    std::vector<std::uint8_t> ignored;
    exchange(c->port, flush, sizeof flush, ignored);
  }
  delete c;
  ::WSACleanup();
  return kSuccess;
}

__declspec(dllexport) TbsResult WINAPI Tbsip_Submit_Command(void* handle, UINT32, UINT32, const BYTE* cmd, UINT32 n,
                                                            BYTE* result, UINT32* resultLen) {
  auto* c = static_cast<context*>(handle);
  if (!c || !cmd || n < 10 || !result || !resultLen) return kBadParameter;
  std::vector<std::uint8_t> resp;
  if (TbsResult r = exchange(c->port, cmd, n, resp)) return r;
  track(c, cmd, n, resp);
  if (resp.size() > *resultLen) return kInsufficientBuffer;
  std::copy(resp.begin(), resp.end(), result);
  *resultLen = static_cast<UINT32>(resp.size());
  return kSuccess;
}

}  // extern "C"
