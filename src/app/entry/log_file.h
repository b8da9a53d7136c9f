// The log file of a process kind ("mcp.log" for the app, "mcp-side.log" for
// the worker) in the data folder.
#pragma once

#include <cstdint>
#include <string>

#include <memory>
#include <string_view>

#include "core/error.h"
#include "win32/base/handle.h"

namespace korvel::app {

inline constexpr std::int64_t kLogRotateSize = 5 * 1024 * 1024;

// A log larger than 5 MiB is renamed to the same name with ".1", replacing
// an older ".1"; exactly 5 MiB is kept. A missing file or a failed rename is
// ignored.
void RotateLog(const std::wstring& path);

// One open log file. Each line goes out in one append under a byte-range
// lock far past any real content, so lines stay whole when two copies of the
// app write at once (Windows makes single appends atomic on its own; Wine
// does not).
class LogFile {
 public:
  static core::Error Open(const std::wstring& path, std::shared_ptr<LogFile>& out);
  void Append(std::string_view line);
  void* handle() const { return handle_.get(); }

 private:
  win32::UniqueHandle handle_;
};

// Opens the log for appending and makes it the output of the log and of
// crash reports. Each line goes out in one append, so lines stay whole when
// two copies write at once.
core::Error OpenLog(const std::wstring& path);

}  // namespace korvel::app
