// The test's side of the stand-in WebView2 loader: its record of what the
// host did, its commands, and an app window run on a thread of its own.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/window/app_window.h"
#include "support/files.h"

namespace korvel::test {

struct RecordLine {
  std::string kind, value;
};

std::vector<RecordLine> ReadRecord(const std::wstring& path);
// Waits until a line of kind whose value satisfies want is recorded.
bool WaitRecord(const std::wstring& path, const std::string& kind,
                const std::function<bool(const std::string&)>& want = nullptr);
std::vector<std::string> Values(const std::wstring& path, const std::string& kind);

// The page bridge's key in the page script the host added ("" before that).
std::string PageKeyIn(const std::wstring& record);
// Waits (at most 30 s) for the key; "" when the host added no page script.
std::string WaitPageKey(const std::wstring& record);

// The view's child window inside the app window.
HWND ViewWindow(HWND app);
void SendViewCommand(HWND view, const std::wstring& text);

// Log lines, collected for the test program.
class LogCapture {
 public:
  LogCapture();
  std::vector<std::string> Lines();
  bool Has(const std::string& part);
};

// One app window on a thread of its own, with the stand-in told what to do.
class WindowRun {
 public:
  explicit WindowRun(const std::wstring& fail = L"");
  ~WindowRun();

  app::WindowSession session;
  TempDir data;
  std::wstring record;

  // Callbacks the window installed.
  std::function<void(const std::string&, const std::string&)> onMsg;
  std::function<void(bool, const core::Error&)> onState;
  std::function<void()> quit;
  std::vector<std::string> outside;  // refused addresses handed to the shell
  std::mutex mu;

  void Start();
  // Waits for the window to show its first page; its handle.
  HWND WaitOpen();
  // Closes the window and waits for RunWindow to return.
  void Close();
  // Waits for RunWindow to return by itself.
  void Join();

 private:
  std::thread ui_;
  HWND hwnd_ = nullptr;
};

}  // namespace korvel::test
