// Stands in for the accounting programs in process tests; copied under their
// names, it behaves by the name it runs as:
// - "Pohoda.exe" / "Pamica.exe": the launchers, which start "StwPh.exe" /
//   "StwPam.exe" from their own folder and end;
// - "notepad.exe": shows a window titled by its first argument until closed;
// - any other name: with "spawn EXE", starts EXE and waits; else waits. A
//   waiting stand-in ends by itself after two minutes so that none lingers.
// With KORVEL_STANDIN_OPENS_<its file name> set (such as
// KORVEL_STANDIN_OPENS_onix.exe), it first starts that whole command line, as
// a program opens a web address in a browser.
// With KORVEL_STANDIN_CWD set to a file name, it first writes its current
// folder there (UTF-16), so that a test can see where it was started.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring ownPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

bool start(const std::wstring& exe) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DESTROY) ::PostQuitMessage(0);
  return ::DefWindowProcW(hwnd, msg, w, l);
}

int showWindow(const std::wstring& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Notepad";
  ::RegisterClassW(&wc);
  // Shown without taking the foreground from the windows of other tests.
  HWND hwnd = ::CreateWindowExW(WS_EX_NOACTIVATE, L"Notepad", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 3;
  ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  ::SetTimer(hwnd, 1, 120000, nullptr);
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER) break;
    ::DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  std::wstring self = ownPath();
  auto slash = self.find_last_of(L'\\');
  std::wstring folder = self.substr(0, slash), name = lower(self.substr(slash + 1));
  wchar_t record[MAX_PATH];
  if (::GetEnvironmentVariableW(L"KORVEL_STANDIN_CWD", record, MAX_PATH) > 0) {
    wchar_t cwd[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
    HANDLE f = ::CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(f, cwd, n * sizeof(wchar_t), &written, nullptr);
    ::CloseHandle(f);
  }
  std::wstring opens(32768, L'\0');
  DWORD n = ::GetEnvironmentVariableW((L"KORVEL_STANDIN_OPENS_" + name).c_str(), opens.data(), 32768);
  if (n > 0 && n < 32768) {
    opens.resize(n);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, opens.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  if (name == L"pohoda.exe") return start(folder + L"\\StwPh.exe") ? 0 : 1;
  if (name == L"pamica.exe") return start(folder + L"\\StwPam.exe") ? 0 : 1;
  if (name == L"notepad.exe") return showWindow(argc > 1 ? argv[1] : L"");
  if (argc > 2 && std::wstring(argv[1]) == L"spawn" && !start(argv[2])) return 1;
  ::Sleep(120000);
  return 0;
}
