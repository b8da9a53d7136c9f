// Which process a window belongs to and whether a process is the chosen
// program's: by its image path, with the pinned set and a verdict cache.
#include <windows.h>
#include <tlhelp32.h>

#include "app/guard/guard.h"
#include "app/guard/paths.h"
#include "win32/base/handle.h"
#include "win32/process/process_image.h"

namespace korvel::app {

namespace {

constexpr std::size_t kCacheLimit = 1000;
// Processes whose identity is kept with an open handle, at most.
constexpr std::size_t kLiveLimit = 64;
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970 in 100 ns ticks since 1601

DWORD ownSession() {
  static const DWORD session = [] {
    DWORD s = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &s)) return DWORD(0);
    return s;
  }();
  return session;
}

}  // namespace

namespace {

// The identity of the process h names (pid), when it is of this session.
bool identity(std::uint32_t pid, HANDLE h, procID& out) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(pid, &session) || session != ownSession()) return false;
  win32::ProcessTimes t;
  if (win32::processTimes(h, t)) return false;
  out.pid = pid;
  out.started = (static_cast<std::int64_t>(t.Created) - kUnixEpochTicks) * 100;
  return true;
}

}  // namespace

bool process(std::uint32_t pid, procID& out) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(pid, &session) || session != ownSession()) return false;
  win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return false;
  return identity(pid, h.get(), out);
}

bool Guard::liveProcess(std::uint32_t pid, procID& out) {
  if (auto it = live_.find(pid); it != live_.end()) {
    if (::WaitForSingleObject(it->second.handle.get(), 0) == WAIT_TIMEOUT) {
      out = it->second.id;
      return true;
    }
    live_.erase(it);  // ended: its id may name another process by now
  }
  win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  // A process that lets itself be queried but not waited for is asked anew
  // each time.
  if (!h) return process(pid, out);
  if (!identity(pid, h.get(), out)) return false;
  if (live_.size() >= kLiveLimit) live_.clear();
  live_[pid] = {std::move(h), out};
  return true;
}

std::uint32_t parentOf(std::uint32_t pid) {
  win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID != pid) continue;
    procID child, parent;
    if (!process(pid, child) || !process(e.th32ParentProcessID, parent)) return 0;
    // A parent id reused by a younger process is no parent.
    return parent.started < child.started ? e.th32ParentProcessID : 0;
  }
  return 0;
}

bool Guard::pidAllowed(std::uint32_t pid) {
  if (pid == 0) return false;
  if (!pinned_.empty() && !pinned_.count(pid) && !pinned_.count(parentOf(pid))) return false;
  procID id;
  if (!liveProcess(pid, id)) return false;
  if (auto it = pidOK_.find(id); it != pidOK_.end()) return it->second;
  bool ok = false;
  if (!exes_.empty() && product_ != "flexi") {
    std::string image = win32::ProcessImage(pid);
    ok = !image.empty() && under(image, {folderOf(exes_[0])});
  }
  if (pidOK_.size() > kCacheLimit) pidOK_.clear();
  pidOK_[id] = ok;
  return ok;
}

bool Guard::windowAllowed(std::uintptr_t h) {
  if (h == 0) return false;
  DWORD pid = 0;
  if (!::GetWindowThreadProcessId(reinterpret_cast<HWND>(h), &pid)) return false;
  return pidAllowed(pid);
}

}  // namespace korvel::app
