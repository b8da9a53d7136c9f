#include "winclient/guard_windows.h"

#include <windows.h>

#include "win32/dispatch/action.h"
#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/window/hit_test.h"
#include "win32/input/input.h"
#include "win32/window/window_info.h"

namespace korvel::winclient {

namespace {

HWND hwnd(std::uintptr_t h) { return reinterpret_cast<HWND>(h); }

}  // namespace

std::vector<std::uintptr_t> ArgWindows(const win32::Action& row, const win32::Args& args) {
  std::vector<std::uintptr_t> out;
  for (int i : row.Win) {
    if (i < 0 || static_cast<std::size_t>(i) >= args.size()) continue;
    win32::Handle h = 0;
    if (!win32::ArgAs(args, static_cast<std::size_t>(i), h)) h = 0;
    out.push_back(h);
  }
  return out;
}

std::string InputHint() {
  if (!win32::RemoteSession()) return "";
  if (win32::ForegroundWindow() != 0 && win32::InputDesktopReady()) return "";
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

std::string windowClass(std::uintptr_t h) { return win32::ClassName(h); }

std::string windowTitle(std::uintptr_t h) { return win32::WindowTitle(h); }

std::uintptr_t foregroundWindow() { return win32::ForegroundWindow(); }

std::uintptr_t windowAtPoint(int x, int y) { return win32::WindowAtPoint(x, y); }

}  // namespace korvel::winclient
