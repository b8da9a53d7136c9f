// The command line of another process. Windows 8.1 and later answer it
// directly; Windows 7 and Wine do not, and there it is read from the
// process's own parameter block in its memory.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvel::win32 {

// The command line, or an error that says why neither way could read it.
core::Error readCommandLine(std::uint32_t pid, std::string& out);
// The command line; "" when the process cannot be opened or read.
std::string commandLine(std::uint32_t pid);

}  // namespace korvel::win32
