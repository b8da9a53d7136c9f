// Windows-1250 text, which the accounting programs write and read. This
// layer has no system calls: the conversion is installed once at start by
// the layer that owns them (win32::InstallCodePages) and used from here.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::protocol {

// Decode turns Windows-1250 bytes into UTF-8: every byte becomes exactly one
// character; a byte without a character in the code page is an error.
// Encode turns UTF-8 into Windows-1250; a character without a code (or
// invalid UTF-8) is an error.
struct CodePage1250 {
  core::Error (*Decode)(std::string_view in, std::string& out) = nullptr;
  core::Error (*Encode)(std::string_view in, std::string& out) = nullptr;
};

// Installs the conversion (called once at start; a later call replaces it).
void InstallWindows1250(CodePage1250 cp);

// The conversions; both fail with "no Windows-1250 conversion is installed"
// before InstallWindows1250.
core::Error DecodeWindows1250(std::string_view in, std::string& out);
core::Error EncodeWindows1250(std::string_view in, std::string& out);

}  // namespace korvel::protocol
