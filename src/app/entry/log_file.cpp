#include "app/entry/log_file.h"

#include <windows.h>

#include <memory>

#include "app/entry/crash_report.h"
#include "core/log.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::app {

void RotateLog(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attr)) return;
  std::int64_t size = (static_cast<std::int64_t>(attr.nFileSizeHigh) << 32) | attr.nFileSizeLow;
  if (size <= kLogRotateSize) return;
  ::MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
}

core::Error LogFile::Open(const std::wstring& path, std::shared_ptr<LogFile>& out) {
  // FILE_APPEND_DATA alone: every write lands at the end of the file.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFileW");
  out = std::make_shared<LogFile>();
  out->handle_.reset(h);
  return {};
}

void LogFile::Append(std::string_view line) {
  // The lock range lies beyond any size a log reaches.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x7FFFFFFFu;
  bool locked = ::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  DWORD written = 0;
  ::WriteFile(handle_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (locked) ::UnlockFileEx(handle_.get(), 0, 1, 0, &at);
}

core::Error OpenLog(const std::wstring& path) {
  std::shared_ptr<LogFile> file;
  if (core::Error e = LogFile::Open(path, file)) return e;
  core::SetLogSink([file](std::string_view line) { file->Append(line); });
  SetCrashReportFile(file);
  return {};
}

}  // namespace korvel::app
