// The stand-in wtsapi32.dll: see CMakeLists.txt and world.h.
//
// With KORVEL_SESSION_WORLD naming a world file every answer comes from that
// file, read anew at each call; changes (enabling child sessions, signing a
// session out) are written back under the world's lock. Without it the
// answers are those of Wine's own wtsapi32: no sessions listed, every
// process in session 1, the user and the computer's name for any session,
// and the child-session procedures failing.
#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "standins/session_world/world.h"

namespace {

namespace sw = korvel::sessionworld;

// Stands for the caller's own session; worldQuery and WTSLogoffSession turn it into a real id
// before they search.
constexpr DWORD kCurrentSession = 0xFFFFFFFFu;
constexpr DWORD kNoSuchSession = 7022;  // ERROR_CTX_WINSTATION_NOT_FOUND
// Answered when the world file is named but cannot be locked, read, parsed or written.
constexpr DWORD kBrokenWorld = ERROR_FILE_CORRUPT;

// The records Windows hands out, as wtsapi32 lays them out.
struct SessionInfo {
  DWORD sessionId;
  LPWSTR winStationName;
  DWORD state;
};
// Callers read the block through their own declaration of this record, so the order and sizes of
// the fields must stay as they are.
struct ProcessInfo {
  DWORD sessionId;
  DWORD processId;
  LPWSTR processName;
  PSID userSid;
};

// WTSINFOW: 216 bytes.
constexpr std::size_t kInfoSize = 216;
// Byte offsets, while the text fields are counted in characters of 2 bytes. The domain has 17
// characters from 96, so it ends at 96 + 34 = 130, where the user begins. The last field, at 208,
// takes 8 bytes and ends the record at 216.
constexpr std::size_t kInfoStation = 32, kInfoDomain = 96, kInfoUser = 130;
constexpr std::size_t kInfoLogon = 200, kInfoNow = 208;

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail(DWORD code) {
  ::SetLastError(code);
  return FALSE;
}

// The world of this process's environment: 0 when it was read, else the
// error code every call answers; none = no world is named.
DWORD loadWorld(sw::World& w, bool& none) {
  std::wstring path = sw::WorldPath();
  none = path.empty();
  if (none) return 0;
  // LoadWorld's result is true when it failed, so each kind of failure becomes the one code.
  return sw::LoadWorld(path, w) ? kBrokenWorld : 0;
}

// A block of memory for the caller, freed by WTSFreeMemory.
void* give(std::size_t size) { return ::LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size ? size : 1); }

// Copies the data into a new block that the caller owns. The two outputs are set only once the
// allocation has succeeded.
BOOL giveBytes(const void* data, std::size_t size, LPWSTR* buffer, DWORD* bytes) {
  void* p = give(size);
  if (!p) return fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(p, data, size);
  *buffer = static_cast<LPWSTR>(p);
  *bytes = static_cast<DWORD>(size);
  return TRUE;
}

// The byte count includes the terminator: "ab" gives 6 and an empty text gives 2.
BOOL giveText(const std::wstring& text, LPWSTR* buffer, DWORD* bytes) {
  return giveBytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t), buffer, bytes);
}

// Cuts the text to chars - 1 characters so that the terminator still fits its field. With chars =
// 17 a name of 20 characters keeps its first 16.
void putText(unsigned char* record, std::size_t at, std::size_t chars, const std::string& utf8) {
  std::wstring w = korvel::core::Widen(utf8);
  if (w.size() >= chars) w.resize(chars - 1);
  std::memcpy(record + at, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}

void putInt64(unsigned char* record, std::size_t at, std::int64_t v) { std::memcpy(record + at, &v, 8); }

// The order of the tests matters: id 0 wins over everything, and a listening session is "RDP-Tcp"
// even when its protocol is 2. An active session 3 with protocol 2 is "RDP-Tcp#3".
std::wstring stationName(const sw::Session& s) {
  if (s.id == 0) return L"Services";
  if (s.state == sw::kListen) return L"RDP-Tcp";
  if (s.protocol == 2) return L"RDP-Tcp#" + std::to_wstring(s.id);
  return L"Console";
}

std::wstring userName() {
  wchar_t name[256];
  DWORD size = 256;
  // GetUserNameW counts the terminator in size, so the text is taken up to its null.
  // GetComputerNameW leaves it out, so computerName can use size as the length.
  return ::GetUserNameW(name, &size) ? std::wstring(name) : L"";
}

std::wstring computerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(name, &size) ? std::wstring(name, size) : L"";
}

// Wine's answers for any session: the user, the computer as its domain, a
// console client; nothing else.
BOOL wineQuery(int infoClass, LPWSTR* buffer, DWORD* bytes) {
  switch (infoClass) {
    case 5:
      return giveText(userName(), buffer, bytes);
    case 7:
      return giveText(computerName(), buffer, bytes);
    case 16: {
      USHORT console = 0;
      return giveBytes(&console, sizeof console, buffer, bytes);
    }
    // Leaves the last error as it was; the outputs are still the null and 0 that
    // WTSQuerySessionInformationW set.
    default:
      return FALSE;
  }
}

BOOL worldQuery(sw::World& w, DWORD id, int infoClass, LPWSTR* buffer, DWORD* bytes) {
  // A process that the world does not place counts as being in its default session.
  if (id == kCurrentSession) id = w.sessionOf(::GetCurrentProcessId());
  const sw::Session* s = w.find(id);
  if (!s) return fail(kNoSuchSession);
  // Lets a test make single classes fail for one session. It comes after the search, so an unknown
  // session is reported as such first.
  for (int c : s->failing)
    if (c == infoClass) return fail(ERROR_ACCESS_DENIED);
  switch (infoClass) {
    case 4: {
      DWORD v = s->id;
      return giveBytes(&v, sizeof v, buffer, bytes);
    }
    case 5:
      return giveText(korvel::core::Widen(s->user), buffer, bytes);
    case 7:
      return giveText(korvel::core::Widen(s->domain), buffer, bytes);
    case 8: {
      DWORD v = s->state;
      return giveBytes(&v, sizeof v, buffer, bytes);
    }
    case 10:
      return giveText(korvel::core::Widen(s->client), buffer, bytes);
    case 16: {
      // This class is answered with 2 bytes, unlike the id and the state, which take 4.
      USHORT v = static_cast<USHORT>(s->protocol);
      return giveBytes(&v, sizeof v, buffer, bytes);
    }
    case 24: {
      // Starts zeroed, so the parts of the record that are not filled in below read as 0.
      unsigned char record[kInfoSize] = {};
      DWORD state = s->state, sid = s->id;
      std::memcpy(record, &state, 4);
      std::memcpy(record + 4, &sid, 4);
      // putText takes UTF-8, so the wide station name is narrowed here and widened again there.
      putText(record, kInfoStation, 32, korvel::core::Narrow(stationName(*s)));
      putText(record, kInfoDomain, 17, s->domain);
      putText(record, kInfoUser, 21, s->user);
      putInt64(record, kInfoLogon, s->logon);
      // Taken anew at each query, so two answers for an unchanged session can differ in these last
      // 8 bytes.
      putInt64(record, kInfoNow, sw::FiletimeNow());
      return giveBytes(record, sizeof record, buffer, bytes);
    }
    default:
      return fail(ERROR_NOT_SUPPORTED);
  }
}

// Ends a process that a sign-out ends, and waits for it when asked to.
void endProcess(DWORD pid, bool wait) {
  // The caller may sit in the session it signs out; ending it here would stop the call before it
  // could answer.
  if (pid == ::GetCurrentProcessId()) return;
  korvel::win32::UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  // The wait is limited to 10 seconds, so a process that does not go away cannot block the
  // sign-out for good.
  if (h && ::TerminateProcess(h.get(), 0) && wait) ::WaitForSingleObject(h.get(), 10000);
}

}  // namespace

extern "C" {

// Not Windows': tells the tests that this process loaded the stand-in.
__declspec(dllexport) BOOL WINAPI KorvelSessionWorld() { return TRUE; }

__declspec(dllexport) void WINAPI WTSFreeMemory(PVOID memory) {
  if (memory) ::LocalFree(memory);
}

__declspec(dllexport) BOOL WINAPI WTSEnumerateSessionsW(HANDLE server, DWORD, DWORD version, SessionInfo** out,
                                                        DWORD* count) {
  if (!out || !count) return fail(ERROR_INVALID_PARAMETER);
  sw::World w;
  bool none = false;
  if (DWORD e = loadWorld(w, none)) return fail(e);
  if (none) {
    *out = nullptr;
    *count = 0;
    return TRUE;
  }
  if (server != nullptr) return fail(ERROR_INVALID_HANDLE);
  if (version != 1) return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::wstring> names;
  // Records and names share one block, so a single WTSFreeMemory frees them all. In a 64-bit
  // build, sessions named "Services" and "Console" need 2 * 24 bytes for the records and 18 + 16
  // for the names, 82 in all.
  std::size_t size = w.sessions.size() * sizeof(SessionInfo);
  for (const sw::Session& s : w.sessions) {
    names.push_back(stationName(s));
    size += (names.back().size() + 1) * sizeof(wchar_t);
  }
  auto* list = static_cast<SessionInfo*>(give(size));
  if (!list) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // The names start right behind the last record, and each one ends with its own terminator.
  auto* text = reinterpret_cast<wchar_t*>(list + w.sessions.size());
  for (std::size_t i = 0; i < w.sessions.size(); ++i) {
    list[i].sessionId = w.sessions[i].id;
    list[i].state = w.sessions[i].state;
    list[i].winStationName = text;
    std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(wchar_t));
    text += names[i].size() + 1;
  }
  *out = list;
  *count = static_cast<DWORD>(w.sessions.size());
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSEnumerateProcessesW(HANDLE server, DWORD, DWORD version, ProcessInfo** out,
                                                         DWORD* count) {
  if (!out || !count) return fail(ERROR_INVALID_PARAMETER);
  sw::World w;
  bool none = false;
  if (DWORD e = loadWorld(w, none)) return fail(e);
  if (!none && (server != nullptr || version != 1)) return fail(ERROR_INVALID_PARAMETER);
  // The processes are the real ones of the system; the world only says which session each belongs
  // to.
  korvel::win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return FALSE;
  std::vector<std::pair<DWORD, std::wstring>> procs;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e))
    procs.emplace_back(e.th32ProcessID, e.szExeFile);
  snap.reset();
  std::size_t size = procs.size() * sizeof(ProcessInfo);
  for (const auto& p : procs) size += (p.second.size() + 1) * sizeof(wchar_t);
  auto* list = static_cast<ProcessInfo*>(give(size));
  if (!list) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* text = reinterpret_cast<wchar_t*>(list + procs.size());
  for (std::size_t i = 0; i < procs.size(); ++i) {
    list[i].processId = procs[i].first;
    // sessionOf also compares start times, so a process that was given the id of an earlier placed
    // one is shown in the default session.
    list[i].sessionId = none ? 1 : w.sessionOf(procs[i].first);
    list[i].processName = text;
    list[i].userSid = nullptr;
    std::memcpy(text, procs[i].second.c_str(), (procs[i].second.size() + 1) * sizeof(wchar_t));
    text += procs[i].second.size() + 1;
  }
  *out = list;
  *count = static_cast<DWORD>(procs.size());
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSQuerySessionInformationW(HANDLE server, DWORD id, int infoClass,
                                                              LPWSTR* buffer, DWORD* bytes) {
  if (!buffer || !bytes) return fail(ERROR_INVALID_PARAMETER);
  *buffer = nullptr;
  *bytes = 0;
  sw::World w;
  bool none = false;
  if (DWORD e = loadWorld(w, none)) return fail(e);
  if (none) return wineQuery(infoClass, buffer, bytes);
  if (server != nullptr) return fail(ERROR_INVALID_HANDLE);
  return worldQuery(w, id, infoClass, buffer, bytes);
}

__declspec(dllexport) BOOL WINAPI WTSLogoffSession(HANDLE server, DWORD id, BOOL wait) {
  std::wstring path = sw::WorldPath();
  if (path.empty()) return fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (server != nullptr) return fail(ERROR_INVALID_HANDLE);
  // Carries the reason out of the change below, which can only return false. UpdateWorld then
  // reports no error, so a chosen failure stays distinct from a broken world.
  DWORD error = 0;
  std::vector<std::uint32_t> ended;
  korvel::core::Error e = sw::UpdateWorld(path, [&](sw::World& w) {
    if (w.logoffError) {
      error = w.logoffError;
      return false;
    }
    DWORD target = id == kCurrentSession ? w.sessionOf(::GetCurrentProcessId()) : id;
    auto it = w.sessions.begin();
    while (it != w.sessions.end() && it->id != target) ++it;
    if (it == w.sessions.end()) {
      error = kNoSuchSession;
      return false;
    }
    w.sessions.erase(it);
    if (w.child == target) w.child = 0;
    // The ids are collected first because unplace erases from the map, which must not happen while
    // the loop above walks it.
    std::vector<std::uint32_t> leaving;
    for (const auto& [pid, session] : w.processes)
      if (session == target) leaving.push_back(pid);
    for (std::uint32_t pid : leaving) {
      // A process that merely got the id of one placed there is left alone.
      if (w.placed(pid)) ended.push_back(pid);
      // Must follow the placed test, which needs the entries erased here. Outdated entries are
      // removed as well.
      w.unplace(pid);
    }
    // The list can include the calling process, although endProcess spares it.
    w.signedOut.push_back({target, ::GetCurrentProcessId(), ended});
    return true;
  });
  if (e) return fail(kBrokenWorld);
  if (error) return fail(error);
  // Runs after the file is written and the lock is released, so other processes can use the world
  // during waits of up to 10 seconds for each process.
  for (std::uint32_t pid : ended) endProcess(pid, wait != FALSE);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSGetChildSessionId(ULONG* id) {
  if (!id) return fail(ERROR_INVALID_PARAMETER);
  sw::World w;
  bool none = false;
  if (DWORD e = loadWorld(w, none)) return fail(e);
  if (none) return fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (w.childError) {
    // Without this flag a failing call leaves the caller's value as it was, so a test can try both
    // ways of failing.
    if (w.childFailAllOnes) *id = 0xFFFFFFFFu;
    return fail(w.childError);
  }
  *id = w.child;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSIsChildSessionsEnabled(BOOL* enabled) {
  if (!enabled) return fail(ERROR_INVALID_PARAMETER);
  sw::World w;
  bool none = false;
  if (DWORD e = loadWorld(w, none)) return fail(e);
  if (none) return fail(ERROR_CALL_NOT_IMPLEMENTED);
  *enabled = w.enabled ? TRUE : FALSE;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSEnableChildSessions(BOOL enable) {
  std::wstring path = sw::WorldPath();
  // Wine's own is a stub that succeeds.
  if (path.empty()) return TRUE;
  DWORD error = 0;
  korvel::core::Error e = sw::UpdateWorld(path, [&](sw::World& w) {
    // A failure set by the test leaves the enabled flag and the file unchanged.
    if (w.enableError) {
      error = w.enableError;
      return false;
    }
    w.enabled = enable != FALSE;
    return true;
  });
  if (e) return fail(kBrokenWorld);
  if (error) return fail(error);
  return TRUE;
}

}  // extern "C"
