// The page bridge: the service's page asks the agent for things that need
// the user's computer by posting short texts "verb:key[:argument]" through
// the view; a per-start key, known only to the app and to the script it puts
// into the service's own pages, tells the page's texts from anything else a
// document could post.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace korvel::app {

// 16 random bytes as 32 lower-case hex digits.
std::string MakePageKey();

// The script added to every new document: it defines the page's native*
// functions and the activity reports, on the service's origin only.
std::string pageScript(const std::string& origin, const std::string& key);

// What a page message can reach. An empty function is a part the app does
// not have (no Autostart, no Side) or a flow that is not connected.
struct PageActions {
  std::function<void()> stampLastCall;
  // Runs a user-facing request on a task of its own.
  std::function<void(std::function<void()>)> byUser;
  std::function<void(bool on)> setAutostart;  // on the UI thread
  std::function<void(bool on)> sideSet;       // through byUser
  std::function<void()> sideShow;             // on the UI thread
  bool hasLoginDir = false;
  using ConnectorLogin = std::function<void(const std::string& lang, const std::string& arg, HWND owner)>;
  ConnectorLogin flexiLogin, onixAPILogin, mrpLogin, mrpAPILogin;
  // what: "login", "none" or ""; program: "" for the chosen one.
  std::function<void(const std::string& what, const std::string& program, const std::string& lang, HWND owner)>
      pohodaLogin;
  // The app window, once it exists.
  const HWND* window = nullptr;
};

// One text posted by a document in the view, on the UI thread.
void pageMessage(const std::string& key, const PageActions& actions, const std::string& text);

}  // namespace korvel::app
