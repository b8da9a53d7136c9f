#include "links.h"

#include <windows.h>

#include "core/utf.h"
#include "support/process.h"
#include "win32/handle.h"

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

bool MakeLink(const std::wstring& target, const std::wstring& link) {
  std::string t = UnixPath(target), l = UnixPath(link);
  if (t.empty() || l.empty()) return false;
  // Wine starts a Unix program but gives no handle to wait on: the link is
  // watched for instead.
  std::wstring cmd = QuoteArg(L"Z:\\bin\\ln") + L" -s " + QuoteArg(core::Widen(t)) + L" " + QuoteArg(core::Widen(l));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  for (int i = 0; i < 500; ++i) {
    if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(10);
  }
  return false;
}

}  // namespace korvel::test
