#include "unix_link.h"

#include <windows.h>

#include "core/utf.h"
#include "support/process.h"

namespace korvel::test {

std::string UnixPath(const std::wstring& path) {
  using Fn = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return "";
  char* p = fn(path.c_str());
  if (!p) return "";
  std::string out = p;
  ::HeapFree(::GetProcessHeap(), 0, p);
  return out;
}

bool UnixSymlink(const std::wstring& target, const std::wstring& link) {
  std::string t = UnixPath(target), l = UnixPath(link);
  if (t.empty() || l.empty()) return false;
  // Wine runs a Unix program given by its Z: path as the Unix program; its
  // process handle cannot be waited on, so the link itself is awaited.
  std::wstring cmd = L"Z:\\bin\\ln -s " + QuoteArg(core::Widen(t)) + L" " + QuoteArg(core::Widen(l));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  for (int i = 0; i < 1200; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (::GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &a)) return true;
    ::Sleep(50);
  }
  return false;
}

}  // namespace korvel::test
