#include "program_copies.h"

#include <tlhelp32.h>

#include <stdexcept>

#include "core/json.h"
#include "core/utf.h"
#include "support/process.h"
#include "win32/base/handle.h"
#include "win32/process/process_image.h"

namespace korvel::test {

std::wstring ProgramFolder::Add(const std::wstring& name) {
  std::wstring to = dir_ / name;
  if (!::CopyFileW(StandinPath(L"program_standin.exe").c_str(), to.c_str(), TRUE))
    throw std::runtime_error("cannot copy the program stand-in");
  return to;
}

ProgramFolder::~ProgramFolder() {
  std::wstring prefix = dir_.path() + L"\\";
  win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    std::wstring image = core::Widen(win32::ProcessImage(e.th32ProcessID));
    if (image.size() > prefix.size() && _wcsnicmp(image.c_str(), prefix.c_str(), prefix.size()) == 0)
      End(e.th32ProcessID);
  }
}

std::string ProgramFolder::AddUTF8(const std::wstring& name) { return core::Narrow(Add(name)); }

void EndChildrenAtExit() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
    ::AssignProcessToJobObject(j, ::GetCurrentProcess());
    return j;  // closed by the end of this program
  }();
  (void)job;
}

bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    ::Sleep(50);
  }
  return ready();
}

std::vector<std::uint32_t> ProcessesOf(const std::wstring& path) {
  std::vector<std::uint32_t> out;
  win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    std::string image = win32::ProcessImage(e.th32ProcessID);
    if (!image.empty() && _wcsicmp(core::Widen(image).c_str(), path.c_str()) == 0) {
      win32::UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID));
      if (h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) out.push_back(e.th32ProcessID);
    }
  }
  return out;
}

std::uint32_t Launch(const std::wstring& exe, const std::vector<std::wstring>& args) {
  return StartProgram(exe, args, {}, "cannot start a stand-in").pid;
}

void End(std::uint32_t pid) {
  win32::UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h) return;
  ::TerminateProcess(h.get(), 9);
  ::WaitForSingleObject(h.get(), 60000);
}

bool Ended(std::uint32_t pid) {
  win32::UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return !h || ::WaitForSingleObject(h.get(), 60000) == WAIT_OBJECT_0;
}

AgentAnswer RunOwnStartAgent(const std::wstring& work, const std::string& exe, const std::string& key) {
  ProgramRun run = RunProgram(StandinPath(L"own_start_agent.exe"), {work, core::Widen(exe), core::Widen(key)});
  if (run.exitCode != 0) throw std::runtime_error("the agent stand-in failed: " + run.err);
  AgentAnswer a;
  if (core::json::Unmarshal(run.out, a)) throw std::runtime_error("the agent stand-in answered: " + run.out);
  return a;
}

}  // namespace korvel::test
