// The system's Windows-1250 conversion, installed for the layers below that
// have no system calls of their own (protocol::DecodeWindows1250).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::win32 {

// Installs the conversion below into protocol; idempotent.
void InstallCodePages();

// Windows-1250 bytes to UTF-8 through MultiByteToWideChar(1250). The five
// bytes without a character in the code page (0x81 0x83 0x88 0x90 0x98),
// which the system passes through as C1 controls, are refused.
core::Error Decode1250(std::string_view in, std::string& out);
// UTF-8 to Windows-1250 without best-fit replacements: a character without a
// code in the page, or invalid UTF-8, is refused.
core::Error Encode1250(std::string_view in, std::string& out);

}  // namespace korvel::win32
