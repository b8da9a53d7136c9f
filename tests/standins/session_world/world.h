// The session world of the tests: the Windows sessions, the child session of
// the sign-in and which process sits in which session, kept in one JSON file
// that every process of a test reads and changes (the stand-in wtsapi32.dll,
// the stand-in scheduler and Remote Desktop control, the tests' helpers).
// The file is named by the environment variable KORVEL_SESSION_WORLD.
//
// Every read and every read-modify-write holds a named mutex of the file's
// path, and a change is written to a ".tmp" sibling and moved over the file,
// so that changes from several processes are neither lost nor seen half done.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/files/small_file.h"

namespace korvel::sessionworld {

// The environment variable that names the world file.
inline constexpr wchar_t kWorldVariable[] = L"KORVEL_SESSION_WORLD";

// Connection states as Windows numbers them.
inline constexpr std::uint32_t kActive = 0;
inline constexpr std::uint32_t kDisconnected = 4;
inline constexpr std::uint32_t kListen = 6;

struct Session {
  std::uint32_t id = 0;
  std::string user;    // WTSUserName (5)
  std::string domain;  // WTSDomainName (7)
  std::uint32_t state = kActive;
  std::int64_t logon = 0;  // LogonTime of WTSINFOW (24), FILETIME ticks
  std::string client;      // WTSClientName (10)
  std::uint32_t protocol = 0;  // WTSClientProtocolType (16): 0 console, 2 Remote Desktop
  std::vector<int> failing;    // information classes whose query fails for this session
  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("id", id);
    v("user", user);
    v("domain", domain);
    v("state", state);
    v("logon", logon);
    v("client", client);
    v("protocol", protocol);
    v("failing", failing, kOmitEmpty);
  }
};

// One sign-out that WTSLogoffSession made.
struct SignOut {
  std::uint32_t session = 0;
  std::uint32_t by = 0;               // the calling process
  std::vector<std::uint32_t> ended;   // the processes of the session it ended
  template <class V>
  void Fields(V& v) {
    v("session", session);
    v("by", by);
    v("ended", ended);
  }
};

// When a process started, FILETIME ticks; 0 when it cannot be read (it
// ended, or it may not be opened).
inline std::int64_t ProcessStarted(std::uint32_t pid) {
  win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created, exited, kernel, user;
  if (!h || !::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                   created.dwLowDateTime);
}

struct World {
  std::vector<Session> sessions;
  bool enabled = false;          // WTSIsChildSessionsEnabled; WTSEnableChildSessions sets it
  std::uint32_t child = 0;       // WTSGetChildSessionId's id (0: none)
  std::uint32_t childError = 0;  // non-zero: WTSGetChildSessionId fails with this error code
  bool childFailAllOnes = false; // a failing WTSGetChildSessionId sets the id to all ones
  std::uint32_t enableError = 0; // non-zero: WTSEnableChildSessions fails with this code
  std::uint32_t logoffError = 0; // non-zero: WTSLogoffSession fails with this code
  std::uint32_t defaultSession = 1;                  // the session of a process not in processes
  std::map<std::uint32_t, std::uint32_t> processes;  // process id -> session
  // process id -> when that process started (ProcessStarted): an entry of
  // processes holds only for the process that started then, not for a
  // later one that was given the same id (Wine hands ids out again at once).
  std::map<std::uint32_t, std::int64_t> started;
  std::vector<SignOut> signedOut;
  template <class V>
  void Fields(V& v) {
    v("sessions", sessions);
    v("enabled", enabled);
    v("child", child);
    v("childError", childError);
    v("childFailAllOnes", childFailAllOnes);
    v("enableError", enableError);
    v("logoffError", logoffError);
    v("defaultSession", defaultSession);
    v("processes", processes);
    v("started", started);
    v("signedOut", signedOut);
  }

  Session* find(std::uint32_t id) {
    for (Session& s : sessions)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Whether the entry of processes for pid is the running process's.
  bool placed(std::uint32_t pid) const {
    if (!processes.count(pid)) return false;
    auto it = started.find(pid);
    return it == started.end() || it->second == 0 || it->second == ProcessStarted(pid);
  }
  std::uint32_t sessionOf(std::uint32_t pid) const { return placed(pid) ? processes.at(pid) : defaultSession; }
  // Puts the running process pid into session.
  void place(std::uint32_t pid, std::uint32_t session) {
    processes[pid] = session;
    started[pid] = ProcessStarted(pid);
  }
  void unplace(std::uint32_t pid) {
    processes.erase(pid);
    started.erase(pid);
  }
  // An id that no session has yet, above every listed one and at least 2.
  std::uint32_t freeId() const {
    std::uint32_t id = 2;
    for (const Session& s : sessions)
      if (s.id >= id) id = s.id + 1;
    return id;
  }
};

// The world file of this process's environment; empty when there is none.
inline std::wstring WorldPath() {
  wchar_t buffer[4096];
  DWORD n = ::GetEnvironmentVariableW(kWorldVariable, buffer, 4096);
  if (n == 0 || n >= 4096) return L"";
  return std::wstring(buffer, n);
}

// The world file's mutex, held while it lives.
class WorldLock {
 public:
  explicit WorldLock(const std::wstring& path) {
    // One name per file: FNV-1a of the path in upper case.
    std::uint32_t hash = 2166136261u;
    for (wchar_t c : path) {
      hash ^= static_cast<std::uint32_t>(::towupper(c));
      hash *= 16777619u;
    }
    std::wstring name = L"korvel-session-world-";
    for (int shift = 28; shift >= 0; shift -= 4) name.push_back(L"0123456789abcdef"[(hash >> shift) & 15]);
    mutex_.reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
    // An owner that ended while holding it leaves it abandoned: still ours.
    if (mutex_) held_ = ::WaitForSingleObject(mutex_.get(), 30000) != WAIT_TIMEOUT;
  }
  ~WorldLock() {
    if (held_) ::ReleaseMutex(mutex_.get());
  }
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;
  bool held() const { return held_; }

 private:
  win32::UniqueHandle mutex_;
  bool held_ = false;
};

// Reads and writes without the lock; the caller holds it.
inline core::Error ReadWorldFile(const std::wstring& path, World& out) {
  std::string text;
  if (core::Error e = win32::ReadSmallFile(core::Narrow(path), 16 << 20, text)) return e;
  World w;
  if (core::Error e = core::json::Unmarshal(text, w)) return e;
  out = std::move(w);
  return {};
}
inline core::Error WriteWorldFile(const std::wstring& path, const World& w) {
  return win32::WriteThroughSibling(core::Narrow(path), core::json::Marshal(w));
}

// Reads the world under its lock.
inline core::Error LoadWorld(const std::wstring& path, World& out) {
  WorldLock lock(path);
  if (!lock.held()) return core::Errorf("the session world %s is locked", core::Narrow(path));
  return ReadWorldFile(path, out);
}

// Writes the whole world under its lock.
inline core::Error StoreWorld(const std::wstring& path, const World& w) {
  WorldLock lock(path);
  if (!lock.held()) return core::Errorf("the session world %s is locked", core::Narrow(path));
  return WriteWorldFile(path, w);
}

// Reads the world, lets change alter it and writes it back, all under the
// lock; change returns false to leave the file as it was.
inline core::Error UpdateWorld(const std::wstring& path, const std::function<bool(World&)>& change) {
  WorldLock lock(path);
  if (!lock.held()) return core::Errorf("the session world %s is locked", core::Narrow(path));
  World w;
  if (core::Error e = ReadWorldFile(path, w)) return e;
  if (!change(w)) return {};
  return WriteWorldFile(path, w);
}

// Now as FILETIME ticks.
inline std::int64_t FiletimeNow() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace korvel::sessionworld
