#include "winclient/guard_windows.h"

#include <windows.h>

#include "app/guard_args.h"
#include "core/utf.h"
#include "win32/handle.h"

namespace korvel::winclient {

namespace {

HWND hwnd(std::uintptr_t h) { return reinterpret_cast<HWND>(h); }

// Statics and group boxes take no clicks of their own: the control behind is meant.
bool seeThrough(HWND w) {
  std::string cls = windowClass(reinterpret_cast<std::uintptr_t>(w));
  if (cls == "Static") return true;
  if (cls == "Button") return (::GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
  return false;
}

bool remoteSession() { return ::GetSystemMetrics(SM_REMOTESESSION) != 0; }

bool inputDesktopReady() {
  HDESK d = ::OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
  if (!d) return false;
  ::CloseDesktop(d);
  return true;
}

}  // namespace

std::vector<std::uintptr_t> ArgWindows(const win32::Action& row, const win32::Args& args) {
  std::vector<std::uintptr_t> out;
  for (int i : row.Win) {
    if (i < 0 || static_cast<std::size_t>(i) >= args.size()) continue;
    win32::Handle h = 0;
    if (!app::argAs(args, static_cast<std::size_t>(i), h)) h = 0;
    out.push_back(h);
  }
  return out;
}

std::string InputHint() {
  if (!remoteSession()) return "";
  if (::GetForegroundWindow() != nullptr && inputDesktopReady()) return "";
  return ". This is a Remote Desktop session: ask the user to restore or reconnect the Remote Desktop window on "
         "their own computer. So that it also works while that window is minimized, the user runs once on their own "
         "Windows computer that runs Remote Desktop Connection (mstsc), not on the server, then closes Remote Desktop "
         "and connects again: reg add \"HKCU\\Software\\Microsoft\\Terminal Server Client\" /v "
         "RemoteDesktop_SuppressWhenMinimized /t REG_DWORD /d 2 /f. A change cut off this way may have happened: "
         "read the record before trying it again";
}

bool PasswordField(std::uintptr_t h) {
  if (!h || !::IsWindow(hwnd(h))) return false;
  if (!(::GetWindowLongW(hwnd(h), GWL_STYLE) & ES_PASSWORD)) return false;
  std::string cls = windowClass(h);
  for (char& c : cls)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return cls.find("edit") != std::string::npos;
}

std::string windowClass(std::uintptr_t h) {
  if (!h) return "";
  wchar_t buf[257];
  int n = ::GetClassNameW(hwnd(h), buf, 257);
  return n > 0 ? core::Narrow(std::wstring_view(buf, static_cast<std::size_t>(n))) : "";
}

std::string windowTitle(std::uintptr_t h) {
  if (!h) return "";
  wchar_t buf[513];
  int n = ::GetWindowTextW(hwnd(h), buf, 513);
  return n > 0 ? core::Narrow(std::wstring_view(buf, static_cast<std::size_t>(n))) : "";
}

std::uintptr_t foregroundWindow() { return reinterpret_cast<std::uintptr_t>(::GetForegroundWindow()); }

std::uintptr_t windowAtPoint(int x, int y) {
  POINT pt{x, y};
  HWND w = ::WindowFromPoint(pt);
  if (!w || !seeThrough(w)) return reinterpret_cast<std::uintptr_t>(w);
  HWND parent = ::GetParent(w);
  if (!parent) return reinterpret_cast<std::uintptr_t>(w);
  for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (c == w || !::IsWindowVisible(c) || seeThrough(c)) continue;
    RECT r;
    if (::GetWindowRect(c, &r) && ::PtInRect(&r, pt)) return reinterpret_cast<std::uintptr_t>(c);
  }
  return reinterpret_cast<std::uintptr_t>(w);
}

}  // namespace korvel::winclient
