// shell_handler.exe: stands in for the program Windows opens a link with
// (registered for a scheme by a test). It appends its command line's
// argument text to the file named by KORVEL_SHELL_RECORD and ends.
#include <windows.h>

#include <string>

int main() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_SHELL_RECORD", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::wstring line = ::GetCommandLineW();
  // Everything after the program's own (quoted or bare) name.
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    at = line.find(L' ');
    if (at == std::wstring::npos) at = line.size();
  }
  while (at < line.size() && line[at] == L' ') ++at;
  std::wstring arg = line.substr(at) + L"\n";
  int len = ::WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(len, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), bytes.data(), len, nullptr, nullptr);
  HANDLE f = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(f);
  return 0;
}
