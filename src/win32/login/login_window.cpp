#include "win32/login/login_window.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/fold.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "win32/base/fold_compare.h"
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

// Every message of a click carries the button's centre in its own client
// coordinates.
constexpr std::uint32_t kLButtonDown = 0x201, kLButtonUp = 0x202, kMKLButton = 1;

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

std::vector<Handle> loginEdits(Handle h, const std::function<bool(const std::string&)>& classOK) {
  Rect outer = WindowRect(h);
  std::uint32_t pid = PIDOf(h);
  std::vector<std::pair<int, Handle>> found;
  for (Handle c : Children(h)) {
    if (!classOK(ClassName(c)) || !IsVisible(c) || PIDOf(c) != pid) continue;
    Rect r = WindowRect(c);
    if (r.L < outer.L || r.T < outer.T || r.R > outer.R || r.B > outer.B) continue;
    found.emplace_back(r.T, c);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Handle> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

bool passwordStyle(Handle field) { return (Style(field) & ES_PASSWORD) != 0; }

std::string buttonText(Handle h) {
  std::string t = WindowTitle(h);
  t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
  auto edge = [](char c) { return c == '<' || c == '>' || c == ' '; };
  while (!t.empty() && edge(t.front())) t.erase(t.begin());
  while (!t.empty() && edge(t.back())) t.pop_back();
  return core::Fold(t);
}

Handle buttonNamed(Handle h, std::string_view text) {
  std::uint32_t pid = PIDOf(h);
  for (Handle c : Children(h))
    if (buttonText(c) == text && IsVisible(c) && (Style(c) & WS_DISABLED) == 0 && PIDOf(c) == pid) return c;
  return 0;
}

Handle buttonOrDisabled(Handle h, std::string_view text) {
  std::uint32_t pid = PIDOf(h);
  for (Handle c : Children(h)) {
    if (!IsVisible(c) || PIDOf(c) != pid || buttonText(c) != text) continue;
    std::string cls = ClassName(c);
    if (LowerText(cls).find("button") != std::string::npos || cls == "TBitBtn" || cls == "TcxButton") return c;
  }
  return 0;
}

bool clickAt(Handle button) {
  Rect r = WindowRect(button);
  Handle at = static_cast<Handle>((static_cast<std::uint32_t>(r.W() / 2) & 0xFFFF) |
                                  ((static_cast<std::uint32_t>(r.H() / 2) & 0xFFFF) << 16));
  bool down = Post(button, kLButtonDown, kMKLButton, at);
  bool up = Post(button, kLButtonUp, 0, at);
  return down && up;
}

bool clickButton(Handle h, std::string_view text) {
  Handle b = buttonNamed(h, text);
  return b != 0 && clickAt(b);
}

bool typeUser(Handle field, const std::string& user) {
  SetControlText(field, user);
  return controlText(field) == user;
}

bool postPassword(Handle field, const std::string& password) {
  SetControlText(field, "");
  std::wstring w = core::Widen(password);
  bool ok = true;
  for (wchar_t c : w) ok = Post(field, WM_CHAR, static_cast<Handle>(c), 1) && ok;
  core::Wipe(w);
  return ok;
}

bool passwordEcho(Handle field, const std::string& password, const std::function<bool()>& extra) {
  std::wstring w = core::Widen(password);
  Handle want = w.size();
  core::Wipe(w);
  for (int i = 0; i < kEchoAttempts; ++i) {
    auto [length, answered] = SendTimeout(field, WM_GETTEXTLENGTH, 0, 0, kControlTextMs);
    if (answered && length == want && (!extra || extra())) return true;
    if (i + 1 < kEchoAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(kEchoGapMs));
  }
  clearField(field);
  return false;
}

void clearField(Handle field) { SetControlText(field, ""); }

bool waitFor(const std::function<bool()>& test) {
  for (int i = 0; i < 50; ++i) {
    if (test()) return true;
    if (i < 49) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace korvel::win32
