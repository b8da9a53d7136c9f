// A process's executable path in UNC form, and its creation and exit times.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvel::win32 {

// The image path of the process in UNC form; "" when it cannot be opened or read.
std::string ProcessImage(std::uint32_t pid);

// The image path of an opened process in UNC form; "" on failure.
std::string imageName(HANDLE process);

// Creation and exit time as FILETIME values; Exited is 0 while it runs.
struct ProcessTimes {
  std::uint64_t Created = 0;
  std::uint64_t Exited = 0;
};
// The error is GetProcessTimes's.
core::Error processTimes(HANDLE process, ProcessTimes& out);

// A FILETIME as one 64-bit number (the high half in the upper 32 bits).
inline std::uint64_t FileTimeValue(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace korvel::win32
