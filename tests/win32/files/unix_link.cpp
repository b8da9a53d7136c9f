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

namespace {

// Wine runs a Unix program given by its Z: path as the Unix program; its
// process handle cannot be waited on, so the tests wait for its work.
bool startUnix(const std::wstring& program, const std::wstring& args) {
  std::wstring cmd = program + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  return true;
}

bool waitForPath(const std::wstring& path) {
  for (int i = 0; i < 2400; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return true;
    ::Sleep(50);
  }
  return false;
}

}  // namespace

bool UnixShell(const std::string& script, const std::string& done) {
  if (!startUnix(L"Z:\\bin\\sh", L"-c " + QuoteArg(core::Widen(script)))) return false;
  std::wstring marker = L"Z:" + core::Widen(done);
  for (auto& c : marker)
    if (c == L'/') c = L'\\';
  return waitForPath(marker);
}

bool UnixSymlink(const std::wstring& target, const std::wstring& link) {
  std::string t = UnixPath(target), l = UnixPath(link);
  if (t.empty() || l.empty()) return false;
  return startUnix(L"Z:\\bin\\ln", L"-s " + QuoteArg(core::Widen(t)) + L" " + QuoteArg(core::Widen(l))) &&
         waitForPath(link);
}

}  // namespace korvel::test
