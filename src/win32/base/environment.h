// Environment variables of this process.
#pragma once

#include <string>

namespace korvel::win32 {

// The variable's value; "" when it is not set (or longer than Windows allows).
std::string Getenv(std::string name);

}  // namespace korvel::win32
