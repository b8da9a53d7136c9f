#include "app/window/window_mark.h"

#include <windows.h>

#include "core/format.h"
#include "core/utf.h"
#include "win32/files/small_file.h"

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
  std::string text;
  if (win32::ReadSmallFile(core::Narrow(path), 4096, text) || text != mark) return;
  ::DeleteFileW(path.c_str());
}

}  // namespace korvel::app
