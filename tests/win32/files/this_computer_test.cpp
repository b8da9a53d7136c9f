#include "win32/files/this_computer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <iostream>
#include <vector>

#include "core/utf.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

// The IPv4 addresses of this computer's adapters, as text.
std::vector<std::string> adapterIPv4() {
  std::vector<std::string> out;
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buf(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  if (::GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size) != NO_ERROR) return out;
  for (auto* a = list; a; a = a->Next)
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.push_back(text);
    }
  return out;
}

}  // namespace

// Every name and address of this computer, in every textual form the SMB
// client reads; other computers' addresses are not this one.
TEST(ThisComputer, NamesAndAddresses) {
  wchar_t name[256];
  DWORD n = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &n));
  std::string computer = core::Narrow(std::wstring_view(name, n));
  for (std::string s : {std::string("localhost"), std::string("LOCALHOST."), std::string("127.0.0.1"),
                        std::string("127.1"), std::string("2130706433"), std::string("0x7f.0.0.1"),
                        std::string("0177.0.0.1"), std::string("127.255.255.254"), std::string("[::1]"),
                        std::string("0--1.ipv6-literal.net"), std::string("[::ffff:127.0.0.1]"), computer,
                        computer + "."})
    EXPECT_TRUE(ThisComputer(s)) << s;
  std::vector<std::string> own = adapterIPv4();
  for (const std::string& a : own) EXPECT_TRUE(ThisComputer(a)) << a;
  for (std::string s : {std::string(""), std::string("198.51.100.7"), std::string("[2001:db8::1]"),
                        std::string("2001-db8--1.ipv6-literal.net"), std::string("0x1ff.0.0.1"),
                        std::string("127.0.0.1.5")}) {
    bool ownAddress = false;
    for (const std::string& a : own) ownAddress = ownAddress || a == s;
    if (!ownAddress) {
      EXPECT_FALSE(ThisComputer(s)) << s;
    }
  }
}

// Wine makes no shares: what the real call answers here, for the record;
// a share that does not exist is never given a folder.
TEST(ShareFolder, TheRealCall) {
  std::string folder;
  core::Error e = NetShareFolder("KorvelNoSuchShare", folder);
  EXPECT_TRUE(e);
  EXPECT_EQ(folder, "");
  for (const char* share : {"ADMIN$", "C$", "IPC$"}) {
    e = NetShareFolder(share, folder);
    std::cout << share << ": " << (e ? "error " + e.Message() : "folder " + folder) << "\n";
    if (std::string(share) == "IPC$") {
      EXPECT_TRUE(e);
    }
  }
  // The stand-in of a test, and the real call back after it.
  SetShareFolder([](std::string_view share, std::string& out) -> core::Error {
    if (share != "Docs") return core::Error::New("no such share");
    out = "D:\\Docs";
    return {};
  });
  EXPECT_FALSE(ShareFolder("Docs", folder));
  EXPECT_EQ(folder, "D:\\Docs");
  EXPECT_TRUE(ShareFolder("KorvelNoSuchShare", folder));
  SetShareFolder(nullptr);
  EXPECT_TRUE(ShareFolder("Docs", folder));
}
