// Windows failure codes as the project's error values, with the call's name:
// "CreateFileW: The system cannot find the file specified." A missing file
// or folder counts as core::ErrNotExist.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::win32 {

// The system's text for a Windows error code or HRESULT, without the line end.
std::string SystemMessage(DWORD code);

// An error for a Windows error code (GetLastError's by default).
core::Error WinError(std::string_view call, DWORD code);
inline core::Error LastError(std::string_view call) { return WinError(call, ::GetLastError()); }
// An error for an HRESULT: "call: 0x80070005 Access is denied."
core::Error HResultError(std::string_view call, HRESULT hr);
// An error for an NTSTATUS (the native and BCrypt calls): "call: NTSTATUS 0xC0000022".
core::Error NtStatusError(std::string_view call, LONG status);

// Whether a Windows error code means that a file or folder does not exist.
bool IsNotExistCode(DWORD code);

}  // namespace korvel::win32
