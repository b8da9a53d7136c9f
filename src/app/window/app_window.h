// The app window: a top-level window docked at the right edge of the primary
// screen's work area whose client area is a WebView2 view of the service's
// page. RunWindow owns the main thread from the end of start-up until the
// app ends.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/window/navigation.h"
#include "app/window/page_bridge.h"
#include "core/error.h"
#include "win32/webview/webview2_host.h"
#include "win32/window/window_info.h"

namespace korvel::app {

using win32::Rect;

// Rectangle r kept inside area a: in place when it fits, pushed inside along
// each axis, shrunk to a when larger; unchanged when a is empty.
Rect within(const Rect& r, const Rect& a);

Rect docked(const Rect& workArea, int dpi);

// The window and its view; one per process.
class AppWindow {
 public:
  HWND hwnd = nullptr;
  win32::WebViewHost* view = nullptr;

  // Runs f on the UI thread after every function queued before it; callable
  // from any thread, does not wait.
  void Do(std::function<void()> f);
  // The queue's turn (WM_APP+1 on the UI thread).
  void runQueue();

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
};

inline constexpr UINT kRunQueueMessage = WM_APP + 1;

// What the window needs of the session's Client, and what it hands back.
struct WindowSession {
  std::string url;          // the service's WebSocket address
  std::wstring dataFolder;  // the parent of the guard's writable folder
  // The text in the user's language.
  std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)> t;
  PageActions page;  // the window fills in page.window
  std::function<void()> onWindow;
  // Installs OnMsg, OnState and Quit into the Client.
  std::function<void(std::function<void(const std::string& type, const std::string& text)> onMsg,
                     std::function<void(bool connected, const core::Error& err)> onState,
                     std::function<void()> quit)>
      install;
  // Run of the Client; RunWindow starts it on a task of its own.
  std::function<void(std::stop_token)> run;
  // The start watchdog; unset: none.
  std::function<void(const std::string& stage)> stage;
  std::function<bool()> done;
  // Where refused addresses that the user asked for go.
  std::function<void(const std::string& uri)> outside;  // unset: the shell
  // How long a crash message holds up the start.
  std::chrono::milliseconds crashMessageWait{20000};
};

// Runs the window until its message loop ends; returns at once when the
// window could not be opened.
void RunWindow(WindowSession& session);

// The current window (none before it exists or after its view failed).
AppWindow* currentWindow();

// The file dialog for the accounting program's executable; "" when
// cancelled or not an accepted program.
struct ProgramChecks {
  std::function<std::string(const std::string& path)> uncPath;
  std::function<bool(const std::string& path)> isProgram;
};
std::string PickProgram(const ProgramChecks& checks);

// The status page's HTML with text in its middle (inserted unchanged).
std::string statusPage(const std::string& text);

// The work area of the monitor nearest to r; empty when it cannot be read.
Rect workAreaOf(const Rect& r);

}  // namespace korvel::app
