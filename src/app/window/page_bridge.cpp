#include "app/window/page_bridge.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

#include "core/json.h"
#include "win32/base/random.h"

namespace korvel::app {

std::string MakePageKey() {
  std::string key;
  // Without a random key the bridge could not tell the page from others:
  // failing here is no option, so a failure ends the process.
  if (win32::RandomHex(16, key)) ::FatalAppExitW(0, L"Korvel: no random source");
  return key;
}

namespace {

const char kScript[] = R"JS((function () {
  var origin = %ORIGIN%, key = %KEY%;
  if (window.location.origin !== origin) return;
  function post(w, x) {
    var text = w + ":" + key;
    if (x) text += ":" + x;
    window.chrome.webview.postMessage(text);
  }
  var verbs = {
    nativeLogin: "login", nativeNoLogin: "nologin", nativeLogout: "logout",
    nativeAutostart: "autostart", nativeFlexi: "flexi", nativeONIXAPI: "onixapi",
    nativeMRP: "mrp", nativeMRPAPI: "mrpapi", nativeSide: "side"
  };
  Object.keys(verbs).forEach(function (name) {
    var verb = verbs[name];
    window[name] = function (x) { post(verb, x); };
  });
  var last = -10000;
  function active(e) {
    if (!e.isTrusted) return;
    var now = performance.now();
    if (now - last < 10000) return;
    last = now;
    post("active");
  }
  ["pointerdown", "keydown", "input"].forEach(function (type) {
    window.addEventListener(type, active, { capture: true, passive: true });
  });
})();
)JS";

void ReplaceOnce(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
}

// Cuts s at its first colon: front and the rest (hasRest false without one).
void Cut(const std::string& s, std::string& front, std::string& rest, bool& hasRest) {
  auto colon = s.find(':');
  hasRest = colon != std::string::npos;
  front = s.substr(0, colon);
  rest = hasRest ? s.substr(colon + 1) : "";
}

bool IsLoginProgram(const std::string& p) {
  static const char* const kPrograms[] = {"",     "pohoda", "pamica", "omega",   "olymp",
                                          "kros", "flexi",  "onixapi", "mrp"};
  for (const char* k : kPrograms)
    if (p == k) return true;
  return false;
}

}  // namespace

std::string pageScript(const std::string& origin, const std::string& key) {
  std::string s = kScript;
  // JSON's string form is a valid script string literal (and escapes < >).
  ReplaceOnce(s, "%ORIGIN%", core::json::Marshal(origin));
  ReplaceOnce(s, "%KEY%", core::json::Marshal(key));
  return s;
}

void pageMessage(const std::string& key, const PageActions& a, const std::string& text) {
  std::string verb, rest, k, arg;
  bool hasRest = false, hasArg = false;
  Cut(text, verb, rest, hasRest);
  if (!hasRest) return;
  Cut(rest, k, arg, hasArg);
  if (key.empty() || k != key) return;
  if (a.stampLastCall) a.stampLastCall();
  HWND owner = a.window ? *a.window : nullptr;
  const std::string K = ":" + key;

  if (text == "active" + K) return;
  if (text == "autostart" + K + ":on" || text == "autostart" + K + ":off") {
    if (a.setAutostart) {
      a.setAutostart(text.back() == 'n');
      return;
    }
  }
  if (text == "side" + K + ":on" || text == "side" + K + ":off") {
    if (a.sideSet && a.byUser) {
      bool on = text.back() == 'n';
      a.byUser([set = a.sideSet, on] { set(on); });
      return;
    }
  }
  if (text == "side" + K + ":show") {
    if (a.sideShow) {
      a.sideShow();
      return;
    }
  }
  struct Connector {
    const char* verb;
    const PageActions::ConnectorLogin* flow;
    bool splitAddress;
  };
  const Connector connectors[] = {
      {"flexi", &a.flexiLogin, true},
      {"onixapi", &a.onixAPILogin, true},
      {"mrp", &a.mrpLogin, true},
      {"mrpapi", &a.mrpAPILogin, true},
  };
  for (const auto& c : connectors) {
    std::string prefix = std::string(c.verb) + K + ":";
    if (text.rfind(prefix, 0) != 0 || !a.hasLoginDir) continue;
    if (!*c.flow || !a.byUser) return;  // a flow not connected in this build
    std::string lang, argument;
    bool more = false;
    Cut(text.substr(prefix.size()), lang, argument, more);
    a.byUser([flow = *c.flow, lang, argument, owner] { flow(lang, argument, owner); });
    return;
  }
  struct Login {
    const char* verb;
    const char* what;
  };
  const Login logins[] = {{"login", "login"}, {"nologin", "none"}, {"logout", ""}};
  for (const auto& l : logins) {
    if (verb != l.verb || !a.hasLoginDir) continue;
    std::string program, lang;
    bool more = false;
    Cut(arg, program, lang, more);
    if (!IsLoginProgram(program)) return;
    if (!a.pohodaLogin || !a.byUser) return;
    std::string what = l.what;
    a.byUser([flow = a.pohodaLogin, what, program, lang, owner] { flow(what, program, lang, owner); });
    return;
  }
}

}  // namespace korvel::app
