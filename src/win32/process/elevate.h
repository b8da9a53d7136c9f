// Running a program as administrator: Windows asks the user (the "runas"
// verb) and the caller waits for the program to end.
#pragma once

#include <string>

#include "core/error.h"

namespace korvel::win32 {

// Runs exe with the command-line arguments args as administrator and waits
// for it at most two minutes; a wait that ends by the time limit is no error.
core::Error RunElevated(const std::wstring& exe, const std::wstring& args);

}  // namespace korvel::win32
