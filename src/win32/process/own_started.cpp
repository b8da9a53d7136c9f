#include "win32/process/own_started.h"

#include <windows.h>
#include <tlhelp32.h>

#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/process/process_image.h"
#include "win32/process/processes.h"
#include "win32/process/start_process.h"
#include "win32/files/work_dir.h"
#include "win32/files/small_file.h"

namespace korvel::win32 {

namespace {

// Launchers and the processes they hand over to, by lower-case file name.
const std::map<std::string, std::vector<std::string>> kSuccessors = {
    {"pohoda.exe", {"stwph.exe"}},
    {"pamica.exe", {"stwpam.exe"}},
};

std::mutex ownStartedMu;
ownStartedRecord ownStarted;
bool ownStartedLoaded = false;

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

core::Error readWhole(const std::string& path, std::string& out) {
  if (core::Error e = ReadSmallFile(path, 16u << 20, out)) return core::Errorf("read %s: %w", path, e);
  return {};
}

void loadOwnStarted() {
  ownStartedLoaded = true;
  std::string text;
  core::Error e = readWhole(ownStartedPath(), text);
  if (!e) {
    ownStartedRecord record;
    e = core::json::Unmarshal(text, record);
    if (!e) {
      ownStarted = std::move(record);
      return;
    }
  }
  if (core::Is(e, core::ErrNotExist)) return;
  core::Logf("own window: its record cannot be read (%v): started anew", e);
}

// Keeps running entries, follows launchers to their successors, drops ended
// ones; answers whether anything changed.
bool refreshOwnStarted() {
  bool changed = false;
  for (auto it = ownStarted.begin(); it != ownStarted.end();) {
    ownEntry& entry = it->second;
    if (running(entry.P)) {
      ++it;
    } else if (auto next = handedOver(entry.P)) {
      entry.P = *next;
      entry.Thread = 0;
      changed = true;
      ++it;
    } else {
      it = ownStarted.erase(it);
      changed = true;
    }
  }
  return changed;
}

// Whether an image path names the recorded program or, for a successor, one
// of the processes its launcher hands over to.
bool recordedImage(const std::string& image, const ownEntry& entry) {
  std::string name = LowerText(BaseName(image)), exe = LowerText(BaseName(entry.Exe));
  if (name == exe) return true;
  auto succ = kSuccessors.find(exe);
  if (entry.Thread != 0 || succ == kSuccessors.end()) return false;
  for (const auto& s : succ->second)
    if (name == s) return true;
  return false;
}

// The recorded process when it still is that very process, held again. The
// record lies in the work folder, which the service may write: the process
// must also be the recorded program before its first thread is resumed.
std::optional<Proc> reuse(const ownEntry& entry) {
  UniqueHandle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.P.PID));
  if (!h) return std::nullopt;
  ProcessTimes t;
  if (processTimes(h.get(), t) || t.Created != entry.P.Created || t.Exited != 0) return std::nullopt;
  if (!recordedImage(imageName(h.get()), entry)) return std::nullopt;
  // A first thread left suspended when the agent ended between the start and the resume.
  resumeThread(entry.Thread, entry.P.PID);
  holdProcess(std::move(h), entry.P);
  return entry.P;
}

}  // namespace

std::string ownStartedPath() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) session = 0;
  return joinPath(WorkDir(), core::Format("own-started-%d.json", session));
}

core::Error saveOwnStarted(const ownStartedRecord& record) {
  std::string text = core::json::Marshal(record);
  std::string path = ownStartedPath();
  if (core::Error e = WriteThroughSibling(path, text)) return core::Errorf("write %s: %v", path, e);
  return {};
}

std::optional<Proc> handedOver(const Proc& p) {
  auto succ = kSuccessors.find(LowerText(BaseName(p.Exe)));
  if (succ == kSuccessors.end()) return std::nullopt;
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return std::nullopt;
  std::string folder = DirName(p.Exe);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ParentProcessID != p.PID || e.th32ProcessID == p.PID) continue;
    std::string name = LowerText(core::NarrowZ(e.szExeFile, MAX_PATH));
    bool isSuccessor = false;
    for (const auto& s : succ->second) isSuccessor |= name == s;
    if (!isSuccessor) continue;
    UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!h) continue;
    ProcessTimes t;
    bool timesRead = !processTimes(h.get(), t);
    std::string image = imageName(h.get());
    h.reset();
    if (!timesRead || t.Exited != 0 || t.Created < p.Created || image.empty()) continue;
    if (!EqualFold(DirName(image), folder)) continue;
    Proc next;
    next.PID = e.th32ProcessID;
    next.Parent = p.PID;
    next.Exe = image;
    next.Created = t.Created;
    return next;
  }
  return std::nullopt;
}

std::tuple<Proc, core::Error> StartOwnProcess(std::string exe, std::string key) {
  if (key.empty()) return StartProcess(exe);
  if (key.size() > kMaxOwnKey)
    return {Proc{}, core::Errorf("StartOwnProcess: a key of %d bytes is longer than %d: not started",
                                 static_cast<int>(key.size()), static_cast<int>(kMaxOwnKey))};
  std::lock_guard lock(ownStartedMu);
  if (!ownStartedLoaded) loadOwnStarted();
  if (refreshOwnStarted())
    if (core::Error e = saveOwnStarted(ownStarted)) core::Logf("own window: %v", e);

  auto found = ownStarted.find(key);
  if (found != ownStarted.end() && EqualFold(found->second.Exe, exe))
    if (auto p = reuse(found->second)) return {*p, core::Error()};

  Proc p;
  StartedThread thread;
  if (core::Error e = startProcess(exe, true, p, thread)) return {Proc{}, e};
  ownStarted[key] = ownEntry{exe, p, thread.id};
  if (core::Error e = saveOwnStarted(ownStarted)) {
    ownStarted.erase(key);
    auto& held = heldProcs();
    if (auto h = held.find(p.PID); h != held.end()) {
      ::TerminateProcess(h->second.h.get(), 1);
      held.erase(h);
    }
    return {Proc{}, core::Errorf("the own window's start could not be noted (%v): not started", e)};
  }
  ::ResumeThread(thread.handle.get());
  return {p, core::Error()};
}

}  // namespace korvel::win32
