#include "win32/login/stormware_login.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/fold.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "win32/base/fold_compare.h"
#include "win32/input/input.h"
#include "win32/process/process_image.h"
#include "win32/window/enumeration.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

namespace {

// The executables whose windows may be a program's sign-in window.
const std::map<std::string, std::set<std::string>>& loginExes() {
  static const std::map<std::string, std::set<std::string>> exes = {
      {"pohoda", {"pohoda.exe", "stwph.exe"}}, {"pamica", {"pamica.exe", "stwpam.exe"}},
      {"omega", {"omega.exe"}},                {"olymp", {"olymp.exe"}},
      {"mrp", {"mrpks.exe"}},
  };
  return exes;
}

std::string trimSpace(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool loginTitle(const std::string& key, const std::string& folded) {
  if (key == "mrp") return folded.find("prihlasenie") != std::string::npos || folded.find("prihlaseni") != std::string::npos;
  if (key == "olymp") return trimSpace(folded) == "prihlasenie uzivatela";
  if (key == "omega") return folded.find("prihlasenie uzivatela k databaze") != std::string::npos;
  return core::StormwareLogin(folded);
}

// The edits of h in order from the top: visible, of h's process and wholly
// inside h.
std::vector<Handle> loginEdits(Handle h) {
  Rect outer = WindowRect(h);
  std::uint32_t pid = PIDOf(h);
  std::vector<std::pair<int, Handle>> found;
  for (Handle c : Children(h)) {
    if (!EqualFold(ClassName(c), "Edit") || !IsVisible(c) || PIDOf(c) != pid) continue;
    Rect r = WindowRect(c);
    if (r.L < outer.L || r.T < outer.T || r.R > outer.R || r.B > outer.B) continue;
    found.emplace_back(r.T, c);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Handle> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

bool passwordStyle(Handle h) { return (Style(h) & ES_PASSWORD) != 0; }

// Empties the field, then posts each UTF-16 unit of the password.
bool postPassword(Handle field, const std::string& password) {
  SetControlText(field, "");
  std::wstring w = core::Widen(password);
  bool ok = true;
  for (wchar_t c : w) ok = Post(field, WM_CHAR, static_cast<Handle>(c), 1) && ok;
  core::Wipe(w);
  return ok;
}

bool focusQuietly(Handle h) {
  try {
    FocusWindow(h);
  } catch (const std::exception&) {
  }
  return ForegroundWindow() == h;
}

}  // namespace

bool isProgramLogin(Handle h, const std::string& key) {
  if (!IsVisible(h) || (Style(h) & WS_CHILD) != 0) return false;
  if (!loginTitle(key, core::Fold(WindowTitle(h)))) return false;
  auto exes = loginExes().find(key);
  if (exes == loginExes().end()) return false;
  std::string image = ProcessImage(PIDOf(h));
  if (image.empty()) return false;
  return exes->second.count(LowerText(BaseName(image))) > 0;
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
  std::vector<Handle> edits = loginEdits(h);
  if (edits.size() != 2 || !passwordStyle(edits[1])) return "not_login";
  SetControlText(edits[0], user);
  if (controlText(edits[0]) != user) return "not_filled";
  postPassword(edits[1], password);
  Post(edits[1], WM_KEYDOWN, VK_RETURN, 1);
  Post(edits[1], WM_CHAR, 13, 1);
  Post(edits[1], WM_KEYUP, VK_RETURN, 0xC0000001);
  return "ok";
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
