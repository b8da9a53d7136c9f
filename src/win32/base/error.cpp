#include "win32/base/error.h"

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  LocalMemory owner(buf);
  if (n == 0 || !buf) return core::Format("Windows error %d", code);
  std::string s = core::Narrow(std::wstring_view(buf, n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool IsNotExistCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

core::Error WinError(std::string_view call, DWORD code) {
  auto e = core::Error::New(core::Format("%s: %s", call, SystemMessage(code)));
  if (IsNotExistCode(code)) return e.As({core::ErrNotExist}, code);
  return e.As({}, code);
}

core::Error HResultError(std::string_view call, HRESULT hr) {
  auto e = core::Error::New(
      core::Format("%s: 0x%08X %s", call, static_cast<std::uint32_t>(hr), SystemMessage(static_cast<DWORD>(hr))));
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && IsNotExistCode(HRESULT_CODE(hr)))
    return e.As({core::ErrNotExist}, hr);
  return e.As({}, hr);
}

core::Error NtStatusError(std::string_view call, LONG status) {
  return core::Errorf("%s: NTSTATUS 0x%08X", call, static_cast<std::uint32_t>(status));
}

}  // namespace korvel::win32
