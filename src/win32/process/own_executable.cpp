#include "win32/process/own_executable.h"

#include <windows.h>

#include <vector>

#include "win32/base/error.h"

namespace korvel::win32 {

core::Error OwnExecutable(std::wstring& out) {
  std::vector<wchar_t> buf(32768);
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return LastError("GetModuleFileNameW");
  if (n >= buf.size()) return WinError("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER);
  out.assign(buf.data(), n);
  return {};
}

}  // namespace korvel::win32
