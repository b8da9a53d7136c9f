// The sign-in window stand-in run under a program's executable name, with
// the handles of its windows and what it recorded.
#pragma once

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/recorded_program.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::test {

class SigninWindow : public RecordedProgram {
 public:
  // Runs the stand-in copied as folder\exeName (copied once) with kind and
  // an optional title.
  SigninWindow(const TempDir& folder, const std::wstring& exeName, const std::wstring& kind,
               const std::wstring& title = L"") {
    std::wstring exe = folder / exeName;
    if (!FileExists(exe) && !::CopyFileW(StandinPath(L"signin_standin.exe").c_str(), exe.c_str(), TRUE))
      throw std::runtime_error("cannot copy the sign-in stand-in");
    std::wstring record = folder / (exeName + L"." + std::to_wstring(++count()) + L".txt");
    std::vector<std::wstring> args{record, kind};
    if (!title.empty()) args.push_back(title);
    handles_ = start(exe, args, record, "signin_standin.exe did not start", "the sign-in stand-in made no window");
  }

  win32::Handle Window(const std::string& name = "main") const {
    auto it = handles_.find(name);
    if (it == handles_.end()) throw std::runtime_error("the stand-in has no window " + name);
    return it->second;
  }
  HWND Hwnd(const std::string& name = "main") const { return reinterpret_cast<HWND>(Window(name)); }

  // The number of characters in a field (readable also in a password field).
  int Length(const std::string& name) const { return ::GetWindowTextLengthW(Hwnd(name)); }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::map<std::string, win32::Handle> handles_;
};

}  // namespace korvel::test
