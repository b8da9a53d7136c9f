// A korvel.exe started by a test without waiting for its end.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/dialogs.h"
#include "support/files.h"
#include "support/process.h"
#include "win32/base/handle.h"

namespace korvel::test {

class Started {
 public:
  Started(const std::wstring& exe, const std::vector<std::wstring>& args,
          const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    StartedProcess started = StartProgram(exe, args, env);
    process_ = std::move(started.process);
    pid = started.pid;
  }
  ~Started() {
    // Waited for: the windows of an ended copy go with it, before the next
    // test wants the foreground.
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }
  // The exit code, or 259 (still active) when it did not end in time.
  DWORD Wait(DWORD ms = 30000) {
    ::WaitForSingleObject(process_.get(), ms);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  HWND Window() {
    HWND found = nullptr;
    test::WaitFor([&] {
      HWND h = nullptr;
      while ((h = ::FindWindowExW(nullptr, h, L"Korvel", nullptr))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        if (owner == pid && ::IsWindowVisible(h)) {
          found = h;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  DWORD pid = 0;

 private:
  win32::UniqueHandle process_;
};

// The app's log in the data folder under appData ("" while there is none).
inline std::string LogOf(const TempDir& appData) {
  std::wstring path = appData / L"Trindle\\mcp.log";
  return test::FileExists(path) ? test::ReadFileBytes(path) : "";
}

}  // namespace korvel::test
