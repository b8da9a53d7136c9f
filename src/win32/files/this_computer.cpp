#include "win32/files/this_computer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <lm.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ascii.h"
#include "win32/base/fold_compare.h"
#include "core/utf.h"
#include "win32/base/error.h"

namespace korvel::win32 {

namespace {

struct Address {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<unsigned char, 16> b{};  // 4 or 16 bytes
};

bool sameAddress(const Address& a, const Address& b) {
  std::size_t n = a.family == AF_INET ? 4 : 16;
  return a.family == b.family && std::memcmp(a.b.data(), b.b.data(), n) == 0;
}

// An IPv4 address in any form inet_aton reads: one to four parts, each
// decimal, octal (leading 0) or hexadecimal (0x), the last filling the
// remaining bytes.
bool parseIPv4(std::string_view s, Address& out) {
  if (s.empty()) return false;
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (true) {
    if (i >= s.size()) return false;
    int base = 10;
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (s[i] == '0') {
      base = 8;
    }
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] != '.'; ++i, ++digits) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
      if (d >= base) return false;
      v = v * base + d;
      if (v > 0xFFFFFFFFull) return false;
    }
    if (digits == 0 && base != 16) return false;
    parts.push_back(v);
    if (i >= s.size()) break;
    ++i;  // the dot
    if (parts.size() == 4) return false;
  }
  std::uint32_t value = 0;
  std::size_t n = parts.size();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (parts[k] > 0xFF) return false;
    value |= static_cast<std::uint32_t>(parts[k]) << (24 - 8 * k);
  }
  std::uint64_t limit = n == 1 ? 0xFFFFFFFFull : n == 2 ? 0xFFFFFFull : n == 3 ? 0xFFFFull : 0xFFull;
  if (parts[n - 1] > limit) return false;
  value |= static_cast<std::uint32_t>(parts[n - 1]);
  out.family = AF_INET;
  for (int k = 0; k < 4; ++k) out.b[k] = static_cast<unsigned char>(value >> (24 - 8 * k));
  return true;
}

void ensureWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
  });
}

bool parseIPv6(std::string s, Address& out) {
  if (std::size_t zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  in6_addr a{};
  ensureWinsock();
  if (::inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
  out.family = AF_INET6;
  std::memcpy(out.b.data(), &a, 16);
  return true;
}

Address fromSockaddr(const sockaddr* sa) {
  Address a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    a.family = AF_INET6;
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
  }
  return a;
}

std::vector<Address> adapterAddresses() {
  std::vector<Address> out;
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<unsigned char> buf(size);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
    ULONG r = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                     nullptr, list, &size);
    if (r == ERROR_BUFFER_OVERFLOW) continue;
    if (r != NO_ERROR) return out;
    for (auto* a = list; a; a = a->Next)
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
        if (u->Address.lpSockaddr) out.push_back(fromSockaddr(u->Address.lpSockaddr));
    return out;
  }
  return out;
}

// Loopback, the unspecified address, or an address of an adapter.
bool localAddress(Address a, const std::vector<Address>& adapters) {
  if (a.family == AF_INET6) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char kZero[16] = {};
    if (std::memcmp(a.b.data(), kMapped, 12) == 0) {
      Address v4;
      v4.family = AF_INET;
      std::memcpy(v4.b.data(), a.b.data() + 12, 4);
      a = v4;
    } else if (std::memcmp(a.b.data(), kZero, 15) == 0 && (a.b[15] == 0 || a.b[15] == 1)) {
      return true;  // :: and ::1
    }
  }
  if (a.family == AF_INET && (a.b[0] == 127 || (a.b[0] == 0 && a.b[1] == 0 && a.b[2] == 0 && a.b[3] == 0))) return true;
  if (a.family != AF_INET && a.family != AF_INET6) return false;
  for (const Address& b : adapters)
    if (sameAddress(a, b)) return true;
  return false;
}

std::vector<std::string> computerNames() {
  std::vector<std::string> out{"localhost"};
  for (COMPUTER_NAME_FORMAT f : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified,
                                 ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
                                 ComputerNamePhysicalDnsFullyQualified}) {
    wchar_t buf[256];
    DWORD n = 256;
    if (::GetComputerNameExW(f, buf, &n) && n > 0) out.push_back(core::Narrow(std::wstring_view(buf, n)));
  }
  // The further names the file server answers to.
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters", 0,
                      KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    for (const wchar_t* value : {L"OptionalNames", L"AlternateComputerNames"}) {
      DWORD type = 0, bytes = 0;
      if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || bytes > 64 * 1024) continue;
      std::wstring data(bytes / 2 + 1, L'\0');
      if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
        continue;
      if (type != REG_MULTI_SZ && type != REG_SZ) continue;
      std::size_t pos = 0;
      while (pos < data.size()) {
        std::size_t end = data.find(L'\0', pos);
        if (end == std::wstring::npos) end = data.size();
        if (end > pos) out.push_back(core::Narrow(std::wstring_view(data).substr(pos, end - pos)));
        pos = end + 1;
      }
    }
    ::RegCloseKey(key);
  }
  return out;
}

std::mutex fnMu;
ShareFolderFn& shareFn() {
  static ShareFolderFn fn;
  return fn;
}

}  // namespace

bool ThisComputer(std::string_view server) {
  std::string name(server);
  if (!name.empty() && name.back() == '.') name.pop_back();  // an absolute DNS name
  if (name.empty()) return false;
  if (name == "." || name == "?") return true;
  for (const std::string& n : computerNames())
    if (EqualFold(n, name)) return true;
  std::vector<Address> adapters = adapterAddresses();
  Address a;
  if (parseIPv4(name, a)) return localAddress(a, adapters);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return parseIPv6(name.substr(1, name.size() - 2), a) && localAddress(a, adapters);
  }
  static constexpr std::string_view kLiteral = ".ipv6-literal.net";
  if (name.size() > kLiteral.size() && core::EqualFoldASCII(name.substr(name.size() - kLiteral.size()), kLiteral)) {
    std::string v6 = name.substr(0, name.size() - kLiteral.size());
    for (char& c : v6) {
      if (c == '-') c = ':';
      if (c == 's' || c == 'S') c = '%';
    }
    if (parseIPv6(v6, a)) return localAddress(a, adapters);
  }
  // Any other name: by the addresses it leads to.
  ensureWinsock();
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* list = nullptr;
  if (::GetAddrInfoW(core::Widen(name).c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  bool local = false;
  for (addrinfoW* i = list; i && !local; i = i->ai_next)
    if (i->ai_addr) local = localAddress(fromSockaddr(i->ai_addr), adapters);
  ::FreeAddrInfoW(list);
  return local;
}

core::Error NetShareFolder(std::string_view share, std::string& folder) {
  folder.clear();
  std::wstring name = core::Widen(share);
  LPBYTE buf = nullptr;
  NET_API_STATUS r = ::NetShareGetInfo(nullptr, name.data(), 2, &buf);
  if (r != NERR_Success) {
    if (buf) ::NetApiBufferFree(buf);
    return WinError("NetShareGetInfo", r);
  }
  auto* info = reinterpret_cast<SHARE_INFO_2*>(buf);
  std::wstring path = info->shi2_path ? info->shi2_path : L"";
  DWORD type = info->shi2_type;
  ::NetApiBufferFree(buf);
  if ((type & 0xFF) != STYPE_DISKTREE || path.empty()) return core::Error::New("the share holds no folder");
  folder = core::Narrow(path);
  return {};
}

core::Error ShareFolder(std::string_view share, std::string& folder) {
  ShareFolderFn fn;
  {
    std::lock_guard lock(fnMu);
    fn = shareFn();
  }
  if (fn) return fn(share, folder);
  return NetShareFolder(share, folder);
}

void SetShareFolder(ShareFolderFn fn) {
  std::lock_guard lock(fnMu);
  shareFn() = std::move(fn);
}

}  // namespace korvel::win32
