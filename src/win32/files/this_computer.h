// This computer as a UNC path names it: which server names lead here, and
// the folder a share of this computer holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::win32 {

// Whether a UNC server name leads to this computer: "localhost", one of its
// computer names (NetBIOS, DNS host and full names, the server's optional
// names), a loopback address, an address of one of its adapters, in any
// textual form (IPv4 in dotted, short or hexadecimal form, IPv6 in brackets
// or as an ipv6-literal.net name), or any other name that resolves to one
// of those addresses. Resolution can wait on the network.
bool ThisComputer(std::string_view server);

// The folder that a share of this computer holds (NetShareGetInfo); an
// error when there is no such share, it holds no folder (IPC$), or it
// cannot be read.
core::Error ShareFolder(std::string_view share, std::string& folder);

// For tests, which cannot make a share: what ShareFolder asks instead of
// Windows; an empty function puts the real call back.
using ShareFolderFn = std::function<core::Error(std::string_view share, std::string& folder)>;
void SetShareFolder(ShareFolderFn fn);
// The real call, whatever SetShareFolder set.
core::Error NetShareFolder(std::string_view share, std::string& folder);

}  // namespace korvel::win32
