// A program started by the stand-in scheduler's task: to the file named by
// KORVEL_TASK_RECORD followed by "." its process id ".started" it writes one
// line per argument as CommandLineToArgvW reads them ("arg=...") and its
// current folder ("folder=..."), then ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t record[4096];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_TASK_RECORD", record, 4096);
  if (n == 0 || n >= 4096) return 2;
  std::string text;
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 0; argv && i < argc; ++i) text += "arg=" + utf8(argv[i]) + "\n";
  if (argv) ::LocalFree(argv);
  wchar_t folder[4096];
  DWORD f = ::GetCurrentDirectoryW(4096, folder);
  text += "folder=" + utf8(std::wstring(folder, f < 4096 ? f : 0)) + "\n";
  // Written to a temporary name and moved into place, so that a reader sees
  // the record whole or not at all.
  std::wstring final = std::wstring(record) + L"." + std::to_wstring(::GetCurrentProcessId()) + L".started";
  std::wstring tmp = final + L".tmp";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  DWORD wrote = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  ::CloseHandle(h);
  if (!::MoveFileExW(tmp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
  return 0;
}
