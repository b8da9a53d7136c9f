#include "app/window/window_mark.h"

#include <windows.h>

#include "core/format.h"

namespace korvel::app {

std::string windowMark(std::uint32_t pid, std::int64_t createdNs) { return core::Format("%d %d", pid, createdNs); }

std::string ownWindowMark() {
  FILETIME created{}, exited{}, kernel{}, user{};
  std::int64_t ns = 0;
  if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    std::int64_t ticks = (static_cast<std::int64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // FILETIME counts 100 ns from 1601; Unix time from 1970.
    ns = (ticks - 116444736000000000LL) * 100;
  }
  return windowMark(::GetCurrentProcessId(), ns);
}

void clearWindowMark(const std::wstring& dir, const std::string& mark) {
  std::wstring path = dir + L"\\webview-starting";
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  char buf[128];
  DWORD n = 0;
  BOOL ok = ::ReadFile(f, buf, sizeof buf, &n, nullptr);
  ::CloseHandle(f);
  if (!ok || std::string(buf, n) != mark) return;
  ::DeleteFileW(path.c_str());
}

}  // namespace korvel::app
