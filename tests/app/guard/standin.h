// Stand-in program windows for the guard's tests: guardwin.exe copied under a
// program's file name and run until the test ends.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvel::test {

class StandinProgram {
 public:
  // Copies guardwin.exe to exe, starts it with args (CLASS TITLE X Y W H ...)
  // and waits until its window (found by class and title) exists.
  StandinProgram(const std::wstring& exe, const std::vector<std::wstring>& args);
  ~StandinProgram();
  StandinProgram(const StandinProgram&) = delete;
  StandinProgram& operator=(const StandinProgram&) = delete;

  HWND window() const { return window_; }
  DWORD pid() const { return pid_; }
  // The first child window of the given class and title.
  HWND child(const wchar_t* cls, const wchar_t* title) const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
};

}  // namespace korvel::test
