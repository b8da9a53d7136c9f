#include "win32/login/stormware_login.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "win32/base/fold_compare.h"
#include "win32/input/input.h"
#include "win32/login/login_window.h"
#include "win32/window/enumeration.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

bool focusQuietly(Handle h) {
  try {
    FocusWindow(h);
  } catch (const std::exception&) {
  }
  return ForegroundWindow() == h;
}

}  // namespace

std::string stormwareLogin(Handle h, const std::string& user, const std::string& password) {
  std::vector<Handle> edits = loginEdits(h, [](const std::string& cls) { return EqualFold(cls, "Edit"); });
  if (edits.size() != 2 || !passwordStyle(edits[1])) return "not_login";
  if (!typeUser(edits[0], user)) return "not_filled";
  postPassword(edits[1], password);
  // Enter goes only after every character arrived: a dropped one would make
  // the program refuse a good login.
  if (!passwordEcho(edits[1], password)) return "not_filled";
  Post(edits[1], WM_KEYDOWN, VK_RETURN, 1);
  Post(edits[1], WM_CHAR, 13, 1);
  Post(edits[1], WM_KEYUP, VK_RETURN, 0xC0000001);
  return "ok";
}

Handle StormwareLoginDialog(const std::string& key, const std::function<bool(std::uint32_t)>& accept) {
  if (key != "pohoda" && key != "pamica") return 0;
  for (Handle h : TopLevelWindows())
    if (IsEnabled(h) && isProgramLogin(h, key) && accept && accept(PIDOf(h))) return h;
  return 0;
}

std::string StormwareLoginWith(Handle h, const std::string& key, const std::string& user,
                               const std::string& password) {
  if ((key != "pohoda" && key != "pamica") || !isProgramLogin(h, key)) return "not_login";
  return stormwareLogin(h, user, password);
}

std::string StormwareLoginAnswer(std::uint32_t pid, Handle dialog, const std::string& key) {
  for (Handle h : TopLevelWindows()) {
    if (!IsVisible(h) || PIDOf(h) != pid) continue;
    if (isProgramLogin(h, key)) return "";
    if (ClassName(h) == "#32770") {
      int buttons = 0;
      for (Handle c : Children(h))
        if (IsVisible(c) && EqualFold(ClassName(c), "Button")) ++buttons;
      if (buttons == 1) return "message";
    }
  }
  if (IsWindow(dialog) && PIDOf(dialog) == pid) return "";
  return "in";
}

bool FocusNewWindow(std::uint32_t pid, const std::vector<Handle>& before, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (Handle h : TopWindows({pid})) {
      bool old = std::find(before.begin(), before.end(), h) != before.end();
      if (old && ClassName(h) != "Credential Dialog Xaml Host") continue;
      ::SetWindowPos(ToHWND(h), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      if (focusQuietly(h)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace korvel::win32
