// The update's steps at start (Begin), at the first connection (Connected),
// and the relaunch into the new build.
#include <windows.h>

#include <ctime>

#include "app/update/update_state.h"
#include "app/update/updater.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/process/start_process.h"

namespace korvel::app {
namespace {

std::int64_t unixSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null list counts as empty, so null and build 7 give [7].
std::vector<std::int64_t> plus(const std::optional<std::vector<std::int64_t>>& list, std::int64_t build) {
  std::vector<std::int64_t> out = list ? *list : std::vector<std::int64_t>{};
  out.push_back(build);
  return out;
}

void removeFile(const std::string& path) { ::DeleteFileW(core::Widen(path).c_str()); }

}  // namespace

std::string Updater::statePath() const { return Dir + "\\update-" + Name + ".json"; }
std::string Updater::oldState() const { return Dir + "\\update-korvel-mcp.json"; }

bool Updater::mine(const updateState& s) const { return s.Exe.empty() || core::EqualFoldASCII(s.Exe, exe_); }

// Drops an earlier handover option in both spellings, so that repeated relaunches neither pile
// them up nor pass on an old pid: {"--after-update", "12", "-v"} with pid 40 becomes
// {"--after-update", "40", "-v"}.
std::vector<std::string> relaunchArgs(const std::vector<std::string>& args, std::uint32_t pid) {
  std::vector<std::string> out = {"--after-update", std::to_string(pid)};
  for (size_t i = 0; i < args.size(); ++i) {
    // An empty argument, or one of dashes only, gives npos here; min turns that into the length,
    // so substr yields "" instead of throwing.
    std::string bare = args[i].substr(std::min(args[i].find_first_not_of('-'), args[i].size()));
    if (bare == "after-update") {
      ++i;  // and its value
      continue;
    }
    if (bare.rfind("after-update=", 0) == 0) continue;
    out.push_back(args[i]);
  }
  return out;
}

core::Error Updater::relaunch() {
  std::wstring cmd = win32::quoteArg(core::Widen(exe_));
  for (const auto& a : relaunchArgs(Args, ::GetCurrentProcessId())) cmd += L" " + win32::quoteArg(core::Widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::wstring exe = core::Widen(exe_);
  // cmd must be a writable buffer, because CreateProcessW may change it. Success means only that
  // the process was created.
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return win32::LastError("CreateProcessW");
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

void waitExit(std::uint32_t pid, std::chrono::milliseconds d) {
  win32::UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!h) return;
  ::WaitForSingleObject(h.get(), static_cast<DWORD>(d.count()));
}

// Carries a pending swap over from the state file under the old name, when this executable's own
// file has none pending and the old one names this path. The old file goes only after the new one
// is saved, so a failed save loses nothing.
void Updater::adopt() {
  if (Name == "korvel-mcp") return;
  updateState own = loadUpdateState(statePath());
  if (own.To != 0) return;
  updateState old = loadUpdateState(oldState());
  if (old.To == 0 || !core::EqualFoldASCII(old.Exe, exe_)) return;
  if (!saveUpdateState(old, statePath())) removeFile(oldState());
}

// Notes the build under the old file name too; a swap pending there for another executable is left
// alone.
void Updater::skipOld(std::int64_t build) {
  if (Name == "korvel-mcp") return;
  updateState old = loadUpdateState(oldState());
  if (old.To != 0 && !core::EqualFoldASCII(old.Exe, exe_)) return;
  saveUpdateState(updateState{0, 0, "", exe_, 0, plus(old.Skip, build), ""}, oldState());
}

void Updater::removeLeftovers(const updateState& s) {
  std::string folder = folderOf(exe_);
  std::string exeName = baseName(exe_);
  for (const std::string& pattern :
       {"." + Name + "-update-*.exe", exeName + ".failed.*", exeName + ".prev*"}) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(core::Widen(folder + "\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string path = folder + "\\" + core::Narrow(fd.cFileName);
      // The .prev* pattern also matches the build that a pending swap may still need for a
      // rollback, hence the test against s.Prev.
      if (path == exe_ || path == s.Prev) continue;
      removeFile(path);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
}

bool Updater::Begin(std::int64_t after) {
  // The wait comes first: Windows does not delete the file of a running executable, so
  // removeLeftovers below could not clear away what the process before still runs from.
  if (after > 0) waitExit(static_cast<std::uint32_t>(after), waitForUpdater);
  if (self()) return false;
  adopt();
  updateState s = loadUpdateState(statePath());
  if (!s.Exe.empty() && !core::EqualFoldASCII(s.Exe, exe_)) {
    removeLeftovers(updateState{});
    return false;
  }
  // This is still the build that the swap started from, say From 41, To 42 and Build 41. To goes
  // back to 0, without which install::begin would refuse the next update.
  if (s.To != 0 && s.To != Build && s.From == Build) {
    core::Logf("update: the swap to %d did not happen", s.To);
    // Starts above 0: the new build did start and this one is back, so a
    // rollback was cut short before it noted the build; it stays skipped.
    auto skip = s.Skip;
    if (s.Starts > 0 && !s.skipped(s.To)) skip = plus(s.Skip, s.To);
    s = updateState{s.From, 0, "", s.Exe, 0, skip, s.LastError};
    saveUpdateState(s, statePath());
  }
  if (s.To != 0 && s.To == Build) {
    std::string prev = prevOf(exe_, s.Prev);
    std::int64_t starts = s.Starts + 1;
    // Starts counts the starts that no connection followed: with 3 on record, the fourth start
    // rolls back. Without a valid earlier build it only goes on counting.
    if (starts > 3 && !prev.empty()) {
      core::Logf("update: build %d did not connect in %d starts: back to %d", s.To, s.Starts, s.From);
      std::string failed = core::Format("%s.failed.%d", exe_, unixSeconds());
      // A running executable can be renamed but not overwritten, so it steps aside before the
      // earlier build takes its place.
      if (!rename(exe_, failed)) {
        if (core::Error e = rename(prev, exe_); !e) {
          skipOld(s.To);
          saveUpdateState(updateState{s.From, 0, "", s.Exe, 0, plus(s.Skip, s.To), s.LastError}, statePath());
          return !(relauncher ? relauncher() : relaunch());
        } else {
          rename(failed, exe_);
          s.LastError = "restore: " + e.Message();
        }
      }
    }
    // Saved before Begin returns, so that a build which crashes before it connects is counted too.
    s.Starts = starts;
    saveUpdateState(s, statePath());
  }
  removeLeftovers(s);
  return false;
}

void Updater::Connected() {
  updateState s = loadUpdateState(statePath());
  if (s.To != 0 && s.To == Build && mine(s)) {
    core::Logf("update: build %d works", Build);
    // With To at 0 the starts are no longer counted. Saving comes before deleting: a process that
    // ends in between leaves just a stray .prev file, which the next Begin removes.
    saveUpdateState(updateState{s.From, 0, "", s.Exe, 0, s.Skip, ""}, statePath());
    if (std::string prev = prevOf(exe_, s.Prev); !prev.empty()) removeFile(prev);
  }
  nudge_->Signal();
}

}  // namespace korvel::app
