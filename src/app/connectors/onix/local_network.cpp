// Whether a plain-http ONIX API address stays on the local network.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "app/connectors/onix/onix_exchange.h"
#include "core/format.h"

namespace korvel::app {

// onixDo tells this error from a failed lookup with core::Is and passes its text on whole.
const core::Error errONIXPlainHTTP = core::Error::New(
    "the address is plain http to a server outside the local network, where the token would travel "
    "unencrypted: nothing sent (keep the API's https:// address instead)");

namespace {

// The bytes are in network order, a[0] being the first number of the dotted form. The mask keeps
// the upper half of a[1], so 172.16 to 172.31 match: 20 & 0xF0 is 16, while 32 & 0xF0 is 32.
bool localIPv4(const std::uint8_t* a) {
  return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 169 && a[1] == 254);
}

bool localIPv6(const std::uint8_t* a) {
  static const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, loopback, 16) == 0) return true;
  if (std::memcmp(a, mapped, 12) == 0) return localIPv4(a + 12);
  return (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);  // unique local, link-local
}

// The host of scheme://host[:port]/..., without the brackets of an IPv6 literal.
std::string hostOf(const std::string& base) {
  auto start = base.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  std::string authority = base.substr(start, base.find('/', start) - start);
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.rfind(':'));
}

struct AddrInfoFree {
  void operator()(addrinfo* p) const {
    if (p) ::freeaddrinfo(p);
  }
};

}  // namespace

core::Error onixPlainHTTPAllowed(const std::string& base) {
  if (base.rfind("https://", 0) == 0) return {};
  static std::once_flag started;
  // getaddrinfo fails until Winsock has been started in the process.
  std::call_once(started, [] {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
  });
  std::string host = hostOf(base);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host skips the lookup and fails with the code of an unknown name, which netWhy reads.
  int rc = host.empty() ? WSAHOST_NOT_FOUND : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  if (rc != 0 || !found)
    return core::Error::New(core::Format("getaddrinfo: no such host %s", host)).As({}, rc ? rc : WSAHOST_NOT_FOUND);
  // One address outside the local ranges refuses the whole name, since the connection might pick
  // that one. A family other than IPv4 or IPv6 leaves local false and refuses too.
  for (addrinfo* a = found; a; a = a->ai_next) {
    bool local = false;
    if (a->ai_family == AF_INET)
      local = localIPv4(reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr));
    else if (a->ai_family == AF_INET6)
      local = localIPv6(reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr));
    if (!local) return errONIXPlainHTTP;
  }
  return {};
}

}  // namespace korvel::app
