#include "win32/process/run_program.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

std::tuple<int, core::Error> RunProgram(const std::string& exe, const std::string& line, const std::string& dir,
                                        std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  if (exe.find('\0') != std::string::npos || line.find('\0') != std::string::npos ||
      dir.find('\0') != std::string::npos)
    return {-1, core::Error::New("start: the program's path, command line or folder holds a NUL")};
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return {-1, LastError("CreateJobObjectW")};

  std::wstring app = core::Widen(exe), folder = core::Widen(dir);
  std::wstring cmd = core::Widen(line);
  std::vector<wchar_t> buf(cmd.begin(), cmd.end());
  buf.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!::CreateProcessW(app.c_str(), buf.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
    return {-1, LastError("CreateProcessW")};
  ::SecureZeroMemory(buf.data(), buf.size() * sizeof(wchar_t));
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    core::Error e = LastError("AssignProcessToJobObject");
    ::TerminateProcess(process.get(), 1);
    return {-1, e};
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    core::Error e = LastError("ResumeThread");
    ::TerminateJobObject(job.get(), 1);
    return {-1, e};
  }
  thread.reset();

  UniqueHandle stopped(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopped) {
    ::TerminateJobObject(job.get(), 1);
    return {-1, LastError("CreateEventW")};
  }
  std::stop_callback onStop(stop, [&] { ::SetEvent(stopped.get()); });
  HANDLE waits[2] = {process.get(), stopped.get()};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD ms = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(left.count(), 0x7FFFFFFF));
    DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, ms);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1 || r == WAIT_TIMEOUT) {
      if (r == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline) continue;
      ::TerminateJobObject(job.get(), 1);
      ::WaitForSingleObject(process.get(), 5000);
      return {-1, core::Error::New(r == WAIT_TIMEOUT ? "the program was stopped at its time limit"
                                                     : "the program was stopped: the job was cancelled")};
    }
    core::Error e = LastError("WaitForMultipleObjects");
    ::TerminateJobObject(job.get(), 1);
    return {-1, e};
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return {-1, LastError("GetExitCodeProcess")};
  int exit = static_cast<int>(code);
  if (exit != 0) return {exit, core::Errorf("exit status %d", exit)};
  return {0, {}};
}

}  // namespace korvel::win32
