// The sign-in window stand-in run under a program's executable name, with
// the handles of its windows and what it recorded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::test {

class SigninWindow {
 public:
  // Runs the stand-in copied as folder\exeName (copied once) with kind and
  // an optional title.
  SigninWindow(const TempDir& folder, const std::wstring& exeName, const std::wstring& kind,
               const std::wstring& title = L"") {
    std::wstring exe = folder / exeName;
    if (!FileExists(exe) && !::CopyFileW(StandinPath(L"signin_standin.exe").c_str(), exe.c_str(), TRUE))
      throw std::runtime_error("cannot copy the sign-in stand-in");
    record_ = folder / (exeName + L"." + std::to_wstring(++count()) + L".txt");
    std::vector<std::wstring> args{record_, kind};
    if (!title.empty()) args.push_back(title);
    StartedProcess p = StartProgram(exe, args, {}, "signin_standin.exe did not start");
    process_ = p.process.release();
    if (!WaitForLine("ready")) throw std::runtime_error("the sign-in stand-in made no window:\n" + Record());
    for (const auto& l : Lines()) {
      std::istringstream in(l);
      std::string word, name, hex;
      in >> word >> name >> hex;
      if (word == "hwnd") handles_[name] = static_cast<win32::Handle>(std::stoull(hex, nullptr, 16));
    }
  }
  ~SigninWindow() {
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  SigninWindow(const SigninWindow&) = delete;
  SigninWindow& operator=(const SigninWindow&) = delete;

  win32::Handle Window(const std::string& name = "main") const {
    auto it = handles_.find(name);
    if (it == handles_.end()) throw std::runtime_error("the stand-in has no window " + name);
    return it->second;
  }
  HWND Hwnd(const std::string& name = "main") const { return reinterpret_cast<HWND>(Window(name)); }

  std::string Record() const { return FileExists(record_) ? ReadFileBytes(record_) : ""; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Record());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  // Waits (at most 20 s) for a recorded line.
  bool WaitForLine(const std::string& line) const {
    for (int i = 0; i < 1000; ++i) {
      if (Has(line)) return true;
      if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The number of characters in a field (readable also in a password field).
  int Length(const std::string& name) const { return ::GetWindowTextLengthW(Hwnd(name)); }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::wstring record_;
  HANDLE process_ = nullptr;
  std::map<std::string, win32::Handle> handles_;
};

}  // namespace korvel::test
