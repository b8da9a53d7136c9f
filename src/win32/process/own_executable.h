// The path of the running program's own executable.
#pragma once

#include <string>

#include "core/error.h"

namespace korvel::win32 {

// The full path of this process's executable (GetModuleFileNameW).
core::Error OwnExecutable(std::wstring& out);

}  // namespace korvel::win32
