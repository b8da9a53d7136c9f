// A stand-in for the accounting programs' own sign-in windows; a test runs a
// copy named after the program (Pohoda.exe, Omega.exe, Olymp.exe, mrpks.exe):
//   signin_standin.exe RECORD KIND [TITLE]
// KIND, optionally followed by "-drop" (the password field loses its second
// character, as a busy program may):
//   stormware          "Přihlášení uživatele": a user Edit above a password
//                      Edit; Enter in the password field submits
//   stormware-swapped  the password Edit above the user Edit
//   stormware-three    a third Edit below the two
//   omega              "Prihlásenie užívateľa k databáze": WinForms edits
//                      for user and password and an "&OK" button
//   olymp              "Prihlásenie užívateľa" in two steps: the user and
//                      "Ď&alej", then the user (read-only) above the
//                      password with "OK" and "&Späť" (back to the first)
//   olymp-other        olymp, starting in its second step with another user
//   olymp-noback       olymp-other without the back button
//   mrp                form TInUsrLogForm titled TITLE (default
//                      "Přihlášení [srv01/3050]"): TEdit fields and a TBitBtn
//                      "OK" that is enabled only while the password is not
//                      empty
// It records "hwnd NAME HEX" for its windows (main, user, password, ok),
// then "ready", and then "user TEXT" when the user field's text is set,
// "click NAME" for each clicked button ("click ok disabled" for a click on
// a disabled one), "submit user=USER password=PASSWORD" when the sign-in is
// sent, and "step 1" / "step 2" when Olymp changes its step.
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <string>

#include "standins/standin_record.h"

namespace {

HANDLE recordFile = INVALID_HANDLE_VALUE;
HINSTANCE instance;
HWND mainWindow = nullptr, userEdit = nullptr, passwordEdit = nullptr, okButton = nullptr, nextButton = nullptr,
     backButton = nullptr;
std::map<HWND, WNDPROC> oldProcs;
std::map<HWND, std::string> names;
std::wstring kind;
bool drop = false;
int passwordChars = 0;  // characters the password field was sent since it was last set
bool live = false;      // the windows are made: what happens now is recorded

constexpr wchar_t kWinFormsEdit[] = L"WindowsForms10.EDIT.app.0.2bf8098_r9_ad1";
constexpr wchar_t kWinFormsButton[] = L"WindowsForms10.BUTTON.app.0.2bf8098_r9_ad1";
constexpr wchar_t kWinFormsForm[] = L"WindowsForms10.Window.8.app.0.2bf8098_r9_ad1";

void record(const std::string& line) { korvel::test::RecordLine(recordFile, line); }

std::wstring textOf(HWND h) {
  int n = ::GetWindowTextLengthW(h);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  ::GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

void submit() {
  record("submit user=" + korvel::test::UTF8(textOf(userEdit)) +
         " password=" + korvel::test::UTF8(textOf(passwordEdit)));
}

bool stormware() { return kind.rfind(L"stormware", 0) == 0; }
bool olymp() { return kind.rfind(L"olymp", 0) == 0; }

// Olymp's steps: the first shows the user field and "Ďalej", the second the
// user field read-only, the password, "OK" and "Späť".
void showStep(int step) {
  bool second = step == 2;
  ::SendMessageW(userEdit, EM_SETREADONLY, second, 0);
  ::ShowWindow(passwordEdit, second ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(okButton, second ? SW_SHOWNA : SW_HIDE);
  if (backButton) ::ShowWindow(backButton, second ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(nextButton, second ? SW_HIDE : SW_SHOWNA);
  if (live) record(second ? "step 2" : "step 1");
}

LRESULT CALLBACK fieldProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (h == passwordEdit) {
    if (m == WM_SETTEXT) passwordChars = 0;
    if (m == WM_CHAR && wp == 13) {
      if (stormware()) submit();
      return 0;
    }
    if ((m == WM_KEYDOWN || m == WM_KEYUP) && wp == VK_RETURN) return 0;
    if (m == WM_CHAR && drop && ++passwordChars == 2) return 0;
  }
  if (h == userEdit && m == WM_SETTEXT) {
    LRESULT r = ::CallWindowProcW(oldProcs[h], h, m, wp, lp);
    if (live) record("user " + korvel::test::UTF8(lp ? reinterpret_cast<const wchar_t*>(lp) : L""));
    return r;
  }
  return ::CallWindowProcW(oldProcs[h], h, m, wp, lp);
}

LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) {
    HWND from = reinterpret_cast<HWND>(lp);
    if (HIWORD(wp) == BN_CLICKED && from) {
      std::string name = names.count(from) ? names[from] : "?";
      if (!::IsWindowEnabled(from)) {
        record("click " + name + " disabled");
        return 0;
      }
      record("click " + name);
      if (from == okButton) submit();
      if (from == nextButton) showStep(2);
      if (from == backButton) showStep(1);
      return 0;
    }
    if (HIWORD(wp) == EN_CHANGE && from == passwordEdit && kind == L"mrp")
      ::EnableWindow(okButton, ::GetWindowTextLengthW(passwordEdit) > 0);
  }
  if (m == WM_CLOSE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(h, m, wp, lp);
}

// A class of the program's toolkit that behaves as the system's own.
void superclass(const wchar_t* base, const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(nullptr, base, &wc)) return;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  ::RegisterClassExW(&wc);
}

HWND child(const std::string& name, const wchar_t* cls, const wchar_t* text, DWORD style, int y, int x = 120,
           int cx = 250) {
  HWND w = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, 26, mainWindow, nullptr, instance,
                             nullptr);
  names[w] = name;
  return w;
}

HWND field(const std::string& name, const wchar_t* cls, DWORD style, int y) {
  HWND w = child(name, cls, L"", WS_BORDER | ES_AUTOHSCROLL | style, y);
  oldProcs[w] = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fieldProc)));
  return w;
}

}  // namespace

int main() {
  instance = ::GetModuleHandleW(nullptr);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  recordFile = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (recordFile == INVALID_HANDLE_VALUE) return 3;
  kind = argv[2];
  if (kind.size() > 5 && kind.compare(kind.size() - 5, 5, L"-drop") == 0) {
    drop = true;
    kind.resize(kind.size() - 5);
  }
  std::wstring title = argc > 3 ? argv[3] : L"";

  superclass(L"Edit", kWinFormsEdit);
  superclass(L"Button", kWinFormsButton);
  superclass(L"Edit", L"TEdit");
  superclass(L"Button", L"TBitBtn");
  const wchar_t* formClass = kind == L"mrp" ? L"TInUsrLogForm" : stormware() ? L"StwLoginStandin" : kWinFormsForm;
  WNDCLASSW wc{};
  wc.lpfnWndProc = mainProc;
  wc.hInstance = instance;
  wc.lpszClassName = formClass;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  ::RegisterClassW(&wc);
  if (title.empty())
    title = kind == L"mrp"   ? L"Přihlášení [srv01/3050]"
            : olymp()        ? L"Prihlásenie užívateľa"
            : kind == L"omega" ? L"Prihlásenie užívateľa k databáze"
                               : L"Přihlášení uživatele";
  mainWindow = ::CreateWindowExW(0, formClass, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 100, 100, 420,
                                 260, nullptr, nullptr, instance, nullptr);
  names[mainWindow] = "main";

  if (stormware()) {
    bool swapped = kind == L"stormware-swapped";
    userEdit = field("user", L"Edit", 0, swapped ? 80 : 30);
    passwordEdit = field("password", L"Edit", ES_PASSWORD, swapped ? 30 : 80);
    if (kind == L"stormware-three") field("third", L"Edit", 0, 130);
  } else if (kind == L"omega") {
    userEdit = field("user", kWinFormsEdit, 0, 30);
    passwordEdit = field("password", kWinFormsEdit, ES_PASSWORD, 80);
    okButton = child("ok", kWinFormsButton, L"&OK", BS_PUSHBUTTON, 150, 120, 100);
  } else if (olymp()) {
    userEdit = field("user", kWinFormsEdit, 0, 30);
    passwordEdit = field("password", kWinFormsEdit, ES_PASSWORD, 80);
    okButton = child("ok", kWinFormsButton, L"OK", BS_PUSHBUTTON, 150, 120, 100);
    nextButton = child("dalej", kWinFormsButton, L"Ď&alej", BS_PUSHBUTTON, 150, 230, 100);
    if (kind != L"olymp-noback") backButton = child("spat", kWinFormsButton, L"&Späť", BS_PUSHBUTTON, 190, 120, 100);
    if (kind == L"olymp") {
      showStep(1);
    } else {
      ::SetWindowTextW(userEdit, L"Iný");
      showStep(2);
    }
  } else if (kind == L"mrp") {
    userEdit = field("user", L"TEdit", 0, 30);
    passwordEdit = field("password", L"TEdit", ES_PASSWORD, 80);
    okButton = child("ok", L"TBitBtn", L"OK", BS_PUSHBUTTON | WS_DISABLED, 150, 120, 100);
  } else {
    return 4;
  }
  ::ShowWindow(mainWindow, SW_SHOWNOACTIVATE);
  for (const auto& [w, name] : names) {
    char buf[96];
    snprintf(buf, sizeof buf, "hwnd %s %lx", name.c_str(), static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)));
    record(buf);
  }
  record("ready");
  live = true;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
