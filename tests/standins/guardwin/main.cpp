// A stand-in program window for the guard's tests: a top-level window of a
// given class and title at a given place, with optional child controls, run
// under a program's file name (the test copies it as Pohoda.exe, mrpks.exe ...).
//
//   guardwin.exe CLASS TITLE X Y W H [front] [child CLASS TITLE STYLE X Y W H]... [spawn N]
//
// spawn N starts a copy of itself whose class and title end in one more "c",
// which spawns N-1 more the same way: a child, a grandchild and so on.
//
// A child class that is not a system control is registered here, so that
// "TButton" and "TMainForm" windows exist as the programs' own. The program
// ends when its window is closed.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) {
    if (!GetParent(w)) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

void registerClass(const std::wstring& name) {
  static std::set<std::wstring> done;
  for (const wchar_t* system : {L"Button", L"Edit", L"Static", L"ListBox"})
    if (_wcsicmp(name.c_str(), system) == 0) return;
  if (!done.insert(name).second) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&wc);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 7) return 2;
  std::vector<std::wstring> a(argv + 1, argv + argc);
  LocalFree(argv);
  registerClass(a[0]);
    // The title comes last, once the children exist: tests find the window by it.
  HWND top = CreateWindowExW(WS_EX_TOPMOST, a[0].c_str(), L"", WS_POPUP | WS_CLIPCHILDREN,
                             _wtoi(a[2].c_str()), _wtoi(a[3].c_str()), _wtoi(a[4].c_str()), _wtoi(a[5].c_str()),
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!top) return 3;
  bool front = false;
  for (std::size_t i = 6; i < a.size();) {
    if (a[i] == L"front") {
      front = true;
      ++i;
      continue;
    }
    if (a[i] == L"spawn" && i + 1 < a.size()) {
      int n = _wtoi(a[i + 1].c_str());
      if (n > 0) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(self) + L"\" \"" + a[0] + L"c\" \"" + a[1] + L"c\" " + a[2] + L" " +
                           a[3] + L" " + a[4] + L" " + a[5] + L" spawn " + std::to_wstring(n - 1);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
          CloseHandle(pi.hThread);
          CloseHandle(pi.hProcess);
        }
      }
      i += 2;
      continue;
    }
    if (a[i] == L"child" && i + 7 < a.size()) {
      registerClass(a[i + 1]);
      DWORD style = WS_CHILD | WS_VISIBLE | static_cast<DWORD>(wcstoul(a[i + 3].c_str(), nullptr, 0));
      CreateWindowExW(0, a[i + 1].c_str(), a[i + 2].c_str(), style, _wtoi(a[i + 4].c_str()), _wtoi(a[i + 5].c_str()),
                      _wtoi(a[i + 6].c_str()), _wtoi(a[i + 7].c_str()), top, nullptr, GetModuleHandleW(nullptr), nullptr);
      i += 8;
      continue;
    }
    ++i;
  }
  SetWindowTextW(top, a[1].c_str());
  // Only a window asked to the front takes the focus from other programs.
  ShowWindow(top, front ? SW_SHOW : SW_SHOWNOACTIVATE);
  UpdateWindow(top);
  if (front) SetForegroundWindow(top);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
