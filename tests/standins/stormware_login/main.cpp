// A stand-in for POHODA's (or PAMICA's) user sign-in window, for the sign-in
// watcher's tests; a test runs a copy named Pohoda.exe or Pamica.exe:
//   stormware_login.exe RECORD MODE USER PASSWORD
// It shows "Přihlášení uživatele" with a user edit above a password edit.
// Enter in the password edit records "typed user=NAME password=right|wrong"
// (never the password itself), then by MODE:
//   accept  the right pair closes the sign-in window ("in"); a wrong one
//           hides it, shows a one-button message box ("message") and after
//           a moment shows the sign-in window again ("again")
//   ignore  nothing happens
// It records "ready" once its windows are shown.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "standins/standin_record.h"

namespace {

HANDLE recordFile = INVALID_HANDLE_VALUE;
HWND signin = nullptr, userEdit = nullptr, passwordEdit = nullptr, box = nullptr;
WNDPROC editProc = nullptr;
std::wstring mode, wantUser, wantPassword;
constexpr UINT_PTR kAgain = 1;

void record(const std::string& line) { korvel::test::RecordLine(recordFile, line); }

std::wstring textOf(HWND h) {
  wchar_t buf[600] = {};
  ::GetWindowTextW(h, buf, 600);
  return buf;
}

void entered() {
  // The posted key press comes as WM_CHAR twice (posted, and translated from
  // WM_KEYDOWN): one answer per shown sign-in window.
  if (box || !signin || !::IsWindowVisible(signin)) return;
  std::wstring user = textOf(userEdit), password = textOf(passwordEdit);
  bool right = user == wantUser && password == wantPassword;
  record("typed user=" + korvel::test::UTF8(user) + " password=" + (right ? "right" : "wrong"));
  if (mode != L"accept") return;
  if (right) {
    ::DestroyWindow(signin);
    signin = nullptr;
    record("in");
    return;
  }
  ::ShowWindow(signin, SW_HIDE);
  box = ::CreateWindowExW(0, L"#32770", L"POHODA", WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 200, 300, 140, nullptr,
                          nullptr, nullptr, nullptr);
  ::CreateWindowExW(0, L"Static", L"Nesprávné heslo.", WS_CHILD | WS_VISIBLE, 10, 10, 260, 20, box, nullptr,
                    nullptr, nullptr);
  ::CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 110, 50, 80, 26, box, nullptr,
                    nullptr, nullptr);
  record("message");
  ::SetTimer(signin, kAgain, 800, nullptr);
}

LRESULT CALLBACK PasswordProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR && wp == 13) {
    entered();
    return 0;
  }
  if (m == WM_KEYDOWN && wp == VK_RETURN) return 0;
  return ::CallWindowProcW(editProc, h, m, wp, lp);
}

LRESULT CALLBACK SigninProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_TIMER && wp == kAgain) {
    ::KillTimer(h, kAgain);
    if (box) ::DestroyWindow(box);
    box = nullptr;
    ::SetWindowTextW(passwordEdit, L"");
    ::ShowWindow(h, SW_SHOWNOACTIVATE);
    record("again");
    return 0;
  }
  if (m == WM_CLOSE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(h, m, wp, lp);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 5) return 2;
  recordFile = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  mode = argv[2];
  wantUser = argv[3];
  wantPassword = argv[4];
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = SigninProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"StwLoginStandin";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  ::RegisterClassW(&wc);
  signin = ::CreateWindowExW(0, wc.lpszClassName, L"Přihlášení uživatele", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                             100, 100, 420, 220, nullptr, nullptr, instance, nullptr);
  userEdit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 120, 30, 250,
                               24, signin, nullptr, instance, nullptr);
  passwordEdit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_PASSWORD,
                                   120, 80, 250, 24, signin, nullptr, instance, nullptr);
  editProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(passwordEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PasswordProc)));
  ::ShowWindow(signin, SW_SHOWNOACTIVATE);
  record("ready");
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
