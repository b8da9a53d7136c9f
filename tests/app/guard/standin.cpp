#include "standin.h"

#include <cstdio>
#include <stdexcept>

#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"

namespace korvel::test {

StandinProgram::StandinProgram(const std::wstring& exe, const std::vector<std::wstring>& args) {
  if (!::CopyFileW(StandinPath(L"guardwin.exe").c_str(), exe.c_str(), FALSE))
    throw std::runtime_error("cannot copy guardwin.exe");
  StartedProcess started = StartProgram(exe, args, {}, "cannot start the stand-in");
  pid_ = started.pid;
  process_ = started.process.release();
  // Windows of an earlier run may bear the same class and title: only this
  // process's window counts.
  // The first program Wine starts after a Unix one (the tests' ln) can take
  // many seconds to come up.
  for (int i = 0; i < 6000 && !window_; ++i) {
    for (HWND w = ::FindWindowExW(nullptr, nullptr, args.at(0).c_str(), args.at(1).c_str()); w && !window_;
         w = ::FindWindowExW(nullptr, w, args.at(0).c_str(), args.at(1).c_str())) {
      DWORD owner = 0;
      if (::GetWindowThreadProcessId(w, &owner) && owner == pid_) window_ = w;
    }
    if (!window_) ::Sleep(10);
  }
  if (!window_) {
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
    throw std::runtime_error("the stand-in's window did not appear (exit code " + std::to_string(code) + "): " + core::Narrow(exe));
  }
}

StandinProgram::~StandinProgram() {
  if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
  ::CloseHandle(process_);
}

HWND StandinProgram::child(const wchar_t* cls, const wchar_t* title) const {
  return ::FindWindowExW(window_, nullptr, cls, title);
}

}  // namespace korvel::test
