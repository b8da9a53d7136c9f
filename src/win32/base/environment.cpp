#include "win32/base/environment.h"

#include <windows.h>

#include <vector>

#include "core/utf.h"

namespace korvel::win32 {

std::string Getenv(std::string name) {
  std::wstring n = core::Widen(name);
  // 32,767 characters is the longest value Windows keeps.
  std::vector<wchar_t> buf(32768);
  DWORD len = ::GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (len == 0 || len >= buf.size()) return "";
  return core::Narrow(std::wstring_view(buf.data(), len));
}

}  // namespace korvel::win32
