#include "win32/process/processes.h"

#include <windows.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <algorithm>
#include <set>

#include "core/failure.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/process/process_image.h"

namespace korvel::win32 {

namespace {

bool nameIn(std::string_view name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(name, n); });
}

// WTSEnumerateProcessesW's list, freed on every way out.
struct WTSList {
  WTS_PROCESS_INFOW* items = nullptr;
  DWORD count = 0;
  ~WTSList() {
    if (items) ::WTSFreeMemory(items);
  }
};

// Every process's parent id by process id, from a tool-help snapshot.
core::Error snapshotParents(std::map<std::uint32_t, std::uint32_t>& parents) {
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return LastError("CreateToolhelp32Snapshot");
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  if (!::Process32FirstW(snap.get(), &e)) {
    DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES ? core::Error() : WinError("Process32First", code);
  }
  do parents[e.th32ProcessID] = e.th32ParentProcessID;
  while (::Process32NextW(snap.get(), &e));
  DWORD code = ::GetLastError();
  return code == ERROR_NO_MORE_FILES ? core::Error() : WinError("Process32Next", code);
}

// Holds one marked process; a named process that cannot be read fails the call.
void holdMarked(std::uint32_t pid, const std::string& name, bool named, std::uint32_t parent,
                const std::vector<std::string>& names) {
  UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) {
    DWORD code = ::GetLastError();
    // ERROR_INVALID_PARAMETER: the process is gone since the listing.
    if (!named || code == ERROR_INVALID_PARAMETER) return;
    core::Fail("cannot read %s image for pid %d: %v", name, pid, WinError("OpenProcess", code));
  }
  Proc p;
  p.PID = pid;
  p.Parent = parent;
  ProcessTimes t;
  if (core::Error e = processTimes(h.get(), t)) {
    h.reset();
    if (!named) return;
    core::Fail("cannot read %s creation time for pid %d: %v", name, pid, e);
  }
  p.Created = t.Created;
  p.Exited = t.Exited;
  if (named) {
    p.Exe = imageName(h.get());
    if (p.Exe.empty()) {
      ProcessTimes again;
      bool ended = t.Exited != 0 || (!processTimes(h.get(), again) && again.Exited != 0);
      h.reset();
      if (ended) return;
      core::Fail("cannot read %s image for pid %d", name, pid);
    }
    if (!nameIn(BaseName(p.Exe), names)) {
      h.reset();
      core::Fail("process changed during discovery: pid %d", pid);
    }
  }
  heldProcs().emplace(pid, heldProc{std::move(h), p});
}

}  // namespace

std::map<std::uint32_t, heldProc>& heldProcs() {
  static std::map<std::uint32_t, heldProc> held;
  return held;
}

void holdProcess(UniqueHandle h, const Proc& p) {
  auto& held = heldProcs();
  held.erase(p.PID);  // closes the handle held before
  held.emplace(p.PID, heldProc{std::move(h), p});
}

void checkProgramNames(const char* operation, const std::vector<std::string>& names) {
  if (names.size() > kMaxProgramNames)
    core::Fail("%s: %d names is more than %d", operation, static_cast<int>(names.size()),
               static_cast<int>(kMaxProgramNames));
}

std::string programsName(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names)
    if (!nameIn(n, kept)) kept.push_back(n);
  if (kept.empty()) return "program";
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? ", " : "") + kept[i];
  return out;
}

std::vector<std::uint32_t> markSessionTree(const std::map<std::uint32_t, std::string>& sessionNames,
                                           const std::map<std::uint32_t, std::uint32_t>& parents,
                                           const std::vector<std::string>& names) {
  std::vector<std::uint32_t> marked;
  std::set<std::uint32_t> seen;
  for (const auto& [pid, name] : sessionNames) {
    if (!nameIn(name, names)) continue;
    for (std::uint32_t id = pid; id != 0 && !seen.count(id);) {
      auto n = sessionNames.find(id);
      if (n == sessionNames.end() || n->second.empty()) break;
      seen.insert(id);
      marked.push_back(id);
      auto up = parents.find(id);
      id = up == parents.end() ? 0 : up->second;
    }
  }
  return marked;
}

std::optional<std::vector<Proc>> SessionProcesses(std::vector<std::string> names, std::uint32_t session) {
  checkProgramNames("SessionProcesses", names);
  std::string label = programsName(names);
  WTSList list;
  if (!::WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list.items, &list.count))
    core::Fail("cannot enumerate %s processes: running state is unverified", label);
  std::map<std::uint32_t, std::uint32_t> parents;
  if (core::Error e = snapshotParents(parents)) core::Fail("cannot read %s process tree: %v", label, e);

  std::map<std::uint32_t, std::string> sessionNames;
  for (DWORD i = 0; i < list.count; ++i) {
    const WTS_PROCESS_INFOW& w = list.items[i];
    if (w.SessionId != session) continue;
    sessionNames[w.ProcessId] = w.pProcessName ? core::Narrow(w.pProcessName) : "";
  }

  auto& held = heldProcs();
  for (std::uint32_t pid : markSessionTree(sessionNames, parents, names)) {
    if (held.count(pid)) continue;  // kept as it was first held
    const std::string& name = sessionNames[pid];
    auto up = parents.find(pid);
    holdMarked(pid, name, nameIn(name, names), up == parents.end() ? 0 : up->second, names);
  }

  std::optional<std::vector<Proc>> out;
  for (auto& [pid, entry] : held) {
    ProcessTimes t;
    if (processTimes(entry.h.get(), t) || t.Created != entry.p.Created)
      core::Fail("cannot validate the selected %s process identity: pid %d", label, pid);
    entry.p.Exited = t.Exited;
  }
  for (const auto& [pid, entry] : held) {
    if (!out) out.emplace();
    out->push_back(entry.p);
  }
  return out;
}

void ReleaseProcesses() { heldProcs().clear(); }

void PinProcesses(std::vector<std::uint32_t>) {}

}  // namespace korvel::win32
