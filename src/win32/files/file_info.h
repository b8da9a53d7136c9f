// The description of one file or folder as the file operations report it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace korvel::win32 {

// A last-write time, written as RFC 3339 in local time with fractional
// seconds (trailing zeros dropped) and the local offset ("Z" for UTC). The
// zero value is the zero time, "0001-01-01T00:00:00Z".
struct ModTime {
  std::uint64_t ticks = 0;  // FILETIME, 100 ns since 1601-01-01 UTC; 0 for the zero time
  bool operator==(const ModTime&) const = default;
  void ToJSON(core::json::Writer& w) const;
  std::string Text() const;
};
// The text of a time at a given offset east of UTC, in minutes.
std::string rfc3339(std::uint64_t ticks, int offsetMinutes);

struct FileInfo {
  std::string Name;
  std::int64_t Size = 0;
  bool Dir = false;
  ModTime MTime;

  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("Size", Size);
    v("Dir", Dir);
    v("MTime", MTime);
  }
  bool operator==(const FileInfo&) const = default;
};

// The description from attribute data; folders have size 0.
FileInfo fileInfoOf(const std::string& name, DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written);

// A file system failure as "op path: message", counting as does-not-exist
// for a missing file or folder.
core::Error PathError(std::string_view op, std::string_view path, DWORD code);

}  // namespace korvel::win32
