// The Windows user a process runs as.
#pragma once

#include <windows.h>

#include <string>

namespace korvel::win32 {

// The string SID of the user of process's token (opened with TOKEN_QUERY);
// "" when it cannot be read.
std::string processUserSID(HANDLE process);

}  // namespace korvel::win32
