#include "win32/process/start_process.h"

#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/process/browser_job.h"
#include "win32/process/process_image.h"
#include "win32/process/processes.h"

namespace korvel::win32 {

std::wstring quoteArg(const std::wstring& s) {
  if (s.empty()) return L"\"\"";
  bool needsBackslash = s.find_first_of(L"\"\\") != std::wstring::npos;
  bool hasSpace = s.find_first_of(L" \t") != std::wstring::npos;
  if (!needsBackslash && !hasSpace) return s;
  if (!needsBackslash) return L"\"" + s + L"\"";
  std::wstring out;
  if (hasSpace) out += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : s) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    out.append(slashes, L'\\');
    out += L'"';
  }
  return out;
}

core::Error startProcess(const std::string& exe, bool suspended, Proc& out, StartedThread& thread) {
  out = Proc{};
  if (exe.find('\0') != std::string::npos) return core::Error::New("invalid argument: the path holds a NUL");
  std::wstring app = core::Widen(exe);
  std::wstring cmd = quoteArg(app);
  std::wstring dir = core::Widen(DirName(exe));
  bool browser = sideBrowserProgram(exe);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = (suspended || browser) ? CREATE_SUSPENDED : 0;
  if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, dir.c_str(), &si, &pi))
    return LastError("CreateProcess");
  UniqueHandle process(pi.hProcess), threadHandle(pi.hThread);
  if (browser) {
    core::Error e = catchBrowsers(process.get());
    if (e) core::Logf("assistant's browser: %s not caught: %v", exe, e);
    if (!suspended) ::ResumeThread(threadHandle.get());
  }
  ProcessTimes t;
  if (core::Error e = processTimes(process.get(), t)) {
    ::TerminateProcess(process.get(), 1);
    return e;
  }
  out.PID = pi.dwProcessId;
  out.Parent = 0;
  out.Exe = exe;
  out.Created = t.Created;
  out.Exited = t.Exited;
  holdProcess(std::move(process), out);
  thread.id = pi.dwThreadId;
  thread.handle = std::move(threadHandle);
  return {};
}

std::tuple<Proc, core::Error> StartProcess(std::string exe) {
  Proc p;
  StartedThread thread;
  if (core::Error e = startProcess(exe, false, p, thread)) return {Proc{}, e};
  return {p, core::Error()};
}

bool running(const Proc& p) {
  UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.PID));
  if (!h) return false;
  ProcessTimes t;
  return !processTimes(h.get(), t) && t.Created == p.Created && t.Exited == 0;
}

void resumeThread(std::uint32_t tid, std::uint32_t pid) {
  if (tid == 0) return;
  UniqueHandle t(::OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid));
  if (!t) return;
  if (::GetProcessIdOfThread(t.get()) != pid) return;
  ::ResumeThread(t.get());
}

}  // namespace korvel::win32
