#include "win32/process/browser_job.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/files/clean_path.h"
#include "win32/files/files.h"
#include "win32/files/work_dir.h"
#include "win32/input/input.h"
#include "win32/process/command_line.h"
#include "win32/process/process_image.h"
#include "win32/process/sessions.h"
#include "win32/process/start_process.h"

namespace korvel::win32 {

namespace {

std::mutex browserJobMu;
HANDLE browserJob = nullptr;                          // made once, never closed
std::map<std::uint32_t, std::uint64_t> caughtBrowsers;  // pid -> creation time

// How long a new process may take to be filled in (see filledIn): a bound
// against a process that never is, not a measure of speed.
constexpr int kFillInTries = 1500;
constexpr DWORD kFillInPauseMs = 20;

bool isBrowserImage(const std::string& path) {
  std::string name = LowerText(BaseName(path));
  return name == "chrome.exe" || name == "msedge.exe";
}

using NtProcessFn = LONG(NTAPI*)(HANDLE);
NtProcessFn ntProcess(const char* name) {
  return reinterpret_cast<NtProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

bool inOwnSession(DWORD pid) {
  DWORD session = 0;
  return ::ProcessIdToSessionId(pid, &session) && session == MySession();
}

void watchJob(HANDLE port) {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    if (!::GetQueuedCompletionStatus(port, &message, &key, &overlapped, INFINITE)) {
      if (!overlapped) {
        core::Logf("assistant's browser: the job's messages ended: %v", LastError("GetQueuedCompletionStatus"));
        return;
      }
      continue;
    }
    if (message != JOB_OBJECT_MSG_NEW_PROCESS) continue;
    auto pid = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(overlapped));
    try {
      turnBrowser(pid);
    } catch (const std::exception& e) {
      core::Logf("assistant's browser: %s", e.what());
    } catch (...) {
      core::Logf("assistant's browser: %s", "an unknown fault");
    }
  }
}

core::Error makeJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return LastError("CreateJobObject");
  UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!port) return LastError("CreateIoCompletionPort");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return LastError("SetInformationJobObject");
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT assoc{};
  assoc.CompletionKey = nullptr;
  assoc.CompletionPort = port.get();
  if (!::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &assoc, sizeof assoc))
    return LastError("SetInformationJobObject");
  // The port is read by the watch task for as long as the process lives.
  try {
    std::thread([p = port.get()] { watchJob(p); }).detach();
  } catch (const std::system_error& e) {
    return core::Errorf("the job's watch task cannot start: %s", e.what());
  }
  port.release();
  browserJob = job.release();
  caughtBrowsers.clear();
  return {};
}

// Waits until the new process's image and command line can be read. Windows
// has both when it reports the process. Wine reports it as soon as it is
// made, before its first thread runs and writes them in the process itself;
// until then its handle is even signalled as if it had ended, so only an
// exit time says that it did. The process is held still once they can be
// read.
bool filledIn(HANDLE h, std::uint32_t pid, std::string& image, std::string& line) {
  for (int tries = 0;; ++tries) {
    image = imageName(h);
    if (!image.empty() && !readCommandLine(pid, line)) return true;
    ProcessTimes t;
    if (processTimes(h, t) || t.Exited != 0 || tries == kFillInTries) return false;
    ::Sleep(kFillInPauseMs);
  }
}

// Starts image with args quoted one by one, so that no argument can become
// more than one on the browser's command line.
core::Error startBrowser(const std::string& image, const std::vector<std::wstring>& args) {
  std::wstring app = core::Widen(image);
  std::wstring line = quoteArg(app);
  for (const auto& a : args) line += L" " + quoteArg(a);
  std::wstring dir = core::Widen(DirName(image));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi))
    return LastError("CreateProcess");
  UniqueHandle process(pi.hProcess), thread(pi.hThread);  // not waited for
  return {};
}

}  // namespace

bool sideBrowserProgram(const std::string& path) {
  return SideDesktop && LowerText(BaseName(path)) == "onix.exe";
}

core::Error catchBrowsers(HANDLE process) {
  std::lock_guard lock(browserJobMu);
  if (!browserJob) {
    if (core::Error e = makeJob()) return e;
  }
  DWORD pid = ::GetProcessId(process);
  if (pid == 0) return LastError("GetProcessId");
  ProcessTimes t;
  if (core::Error e = processTimes(process, t)) return e;
  auto it = caughtBrowsers.find(pid);
  if (it != caughtBrowsers.end() && it->second == t.Created) return {};
  if (!::AssignProcessToJobObject(browserJob, process)) return LastError("AssignProcessToJobObject");
  caughtBrowsers[pid] = t.Created;
  return {};
}

bool inBrowserJob(HANDLE process) {
  HANDLE job;
  {
    std::lock_guard lock(browserJobMu);
    job = browserJob;
  }
  BOOL in = FALSE;
  return job && ::IsProcessInJob(process, job, &in) && in;
}

void CatchRunningBrowsers() {
  if (!SideDesktop) return;
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  std::uint32_t own = MySession();
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    std::string name = core::Narrow(e.szExeFile);
    if (!sideBrowserProgram(name)) continue;
    DWORD session = 0;
    if (!::ProcessIdToSessionId(e.th32ProcessID, &session) || session != own) continue;
    UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 e.th32ProcessID));
    if (!h) continue;
    if (core::Error err = catchBrowsers(h.get()))
      core::Logf("assistant's browser: %s (pid %d) not caught: %v", name, e.th32ProcessID, err);
  }
}

std::string parentImage(std::uint32_t pid) {
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return "";
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID != pid) continue;
    UniqueHandle parent(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ParentProcessID));
    return parent ? imageName(parent.get()) : "";
  }
  return "";
}

std::wstring browserAddress(const std::wstring& commandLine) {
  int argc = 0;
  wchar_t** argv = commandLine.empty() ? nullptr : ::CommandLineToArgvW(commandLine.c_str(), &argc);
  if (!argv) return L"";
  std::wstring address;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    std::string low = LowerText(core::Narrow(a.substr(0, 8)));
    if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) address = a;
  }
  ::LocalFree(argv);
  return argc < 2 ? L"" : address;
}

std::vector<std::wstring> browserArgs(const std::string& image, const std::string& profile,
                                      const std::wstring& address) {
  bool edge = LowerText(BaseName(image)) == "msedge.exe";
  return {L"--user-data-dir=" + core::Widen(profile), edge ? L"--inprivate" : L"--incognito", L"--no-first-run",
          L"--no-default-browser-check", address};
}

void turnBrowser(std::uint32_t pid) {
  // PROCESS_QUERY_INFORMATION besides: some systems (Wine) ask it of the
  // job membership test.
  UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_QUERY_LIMITED_INFORMATION |
                                   PROCESS_QUERY_INFORMATION,
                               FALSE, pid));
  if (!h) return;
  if (!inBrowserJob(h.get()) || !inOwnSession(pid)) return;
  static const NtProcessFn suspend = ntProcess("NtSuspendProcess");
  static const NtProcessFn resume = ntProcess("NtResumeProcess");
  if (!suspend || !resume) return;
  std::string image, narrowLine;
  if (!filledIn(h.get(), pid, image, narrowLine)) return;
  if (LONG status = suspend(h.get()); status != 0) {
    core::Logf("assistant's browser: pid %d not suspended (%#x): left as started", pid,
               static_cast<std::uint32_t>(status));
    return;
  }
  // From here on every way out resumes it, unless it was ended.
  ScopeExit resumeAtEnd([&] { resume(h.get()); });
  if (!isBrowserImage(image) || isBrowserImage(parentImage(pid))) return;
  std::wstring line = core::Widen(narrowLine.substr(0, narrowLine.find('\0')));
  std::wstring address = browserAddress(line);
  if (address.empty()) return;
  if (line.find(L"--type=") != std::wstring::npos || line.find(L"--user-data-dir") != std::wstring::npos) return;
  if (!::TerminateProcess(h.get(), 1)) {
    core::Logf("assistant's browser: %s (pid %d) not ended: left as started", image, pid);
    return;
  }
  resumeAtEnd.dismiss();
  std::string folder = CleanPath(WorkDir() + "\\browser");
  (void)MkdirAll(folder);
  if (core::Error e = startBrowser(image, browserArgs(image, folder, address))) {
    core::Logf("assistant's browser: %s not started: %v", image, e);
    return;
  }
  core::Logf("assistant's browser: %s's address opened with the assistant's profile", BaseName(image));
}

}  // namespace korvel::win32
