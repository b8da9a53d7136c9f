// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace korvel::win32 {

// Fills n bytes at out from BCryptGenRandom.
core::Error RandomBytes(void* out, std::size_t n);
// 2*n lower-case hexadecimal digits of n random bytes.
core::Error RandomHex(std::size_t n, std::string& out);

}  // namespace korvel::win32
