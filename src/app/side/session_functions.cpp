#include "app/side/session_functions.h"

#include <windows.h>
#include <wtsapi32.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/side/side_mark.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"

namespace korvel::app {

namespace {

// A DLL of the system folder, loaded once for the process's life.
HMODULE systemDll(const wchar_t* name) {
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (!n || n >= MAX_PATH) return nullptr;
  return ::LoadLibraryW((std::wstring(system, n) + L"\\" + name).c_str());
}

HMODULE wtsapi() {
  static HMODULE dll = systemDll(L"wtsapi32.dll");
  return dll;
}

template <class Fn>
Fn procedure(HMODULE dll, const char* name) {
  return dll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name))) : nullptr;
}

using GetChildSessionIdFn = BOOL(WINAPI*)(PULONG);
using IsChildSessionsEnabledFn = BOOL(WINAPI*)(PBOOL);
using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
using EnumerateSessionsFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
using EnumerateProcessesFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_PROCESS_INFOW*, DWORD*);
using FreeFn = void(WINAPI*)(PVOID);
using LogoffFn = BOOL(WINAPI*)(HANDLE, DWORD, BOOL);

// Frees what a WTS function handed out.
struct WtsFree {
  void operator()(void* p) const {
    if (auto f = procedure<FreeFn>(wtsapi(), "WTSFreeMemory"); f && p) f(p);
  }
};

bool querySession(std::uint32_t id, int infoClass, std::string& bytes) {
  auto query = procedure<QueryFn>(wtsapi(), "WTSQuerySessionInformationW");
  if (!query) return false;
  LPWSTR buffer = nullptr;
  DWORD size = 0;
  if (!query(WTS_CURRENT_SERVER_HANDLE, id, infoClass, &buffer, &size)) return false;
  std::unique_ptr<void, WtsFree> owner(buffer);
  bytes.assign(reinterpret_cast<const char*>(buffer), buffer ? size : 0);
  return true;
}

bool processSession(std::uint32_t pid, std::uint32_t& session) {
  // The session service's list answers for any process; ProcessIdToSessionId
  // gives the same on Windows.
  auto enumerate = procedure<EnumerateProcessesFn>(wtsapi(), "WTSEnumerateProcessesW");
  if (!enumerate) return false;
  PWTS_PROCESS_INFOW list = nullptr;
  DWORD count = 0;
  if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return false;
  std::unique_ptr<void, WtsFree> owner(list);
  for (DWORD i = 0; i < count; ++i)
    if (list[i].ProcessId == pid) {
      session = list[i].SessionId;
      return true;
    }
  return false;
}

// The last error text childSessionKnown logged, so that it is not repeated.
std::mutex lastLoggedMu;
std::string lastLogged;

bool swapLogged(const std::string& text) {
  std::lock_guard lock(lastLoggedMu);
  if (text == lastLogged) return false;
  lastLogged = text;
  return true;
}

constexpr std::int64_t kFiletimeUnixOffset = 11644473600LL;
constexpr std::uint32_t kAllOnes = 4294967295u;

}  // namespace

SessionFunctions windowsSessionFunctions() {
  SessionFunctions f;
  f.sessionOf = processSession;
  f.childProcedures = [] {
    static HMODULE atl = systemDll(L"atl.dll");
    return procedure<FARPROC>(wtsapi(), "WTSEnableChildSessions") &&
           procedure<FARPROC>(wtsapi(), "WTSGetChildSessionId") && procedure<FARPROC>(atl, "AtlAxWinInit");
  };
  f.childIdProcedure = [] { return procedure<FARPROC>(wtsapi(), "WTSGetChildSessionId") != nullptr; };
  f.childSessionId = [](std::uint32_t& id, std::uint32_t& error) {
    auto get = procedure<GetChildSessionIdFn>(wtsapi(), "WTSGetChildSessionId");
    if (!get) {
      error = ERROR_PROC_NOT_FOUND;
      return false;
    }
    ULONG value = id;
    BOOL ok = get(&value);
    error = ok ? 0 : ::GetLastError();
    id = value;
    return ok != FALSE;
  };
  f.childSessionsEnabled = [] {
    auto is = procedure<IsChildSessionsEnabledFn>(wtsapi(), "WTSIsChildSessionsEnabled");
    BOOL on = FALSE;
    return is && is(&on) && on;
  };
  f.sessionQuery = querySession;
  f.sessions = [](std::vector<SessionEntry>& out) {
    auto enumerate = procedure<EnumerateSessionsFn>(wtsapi(), "WTSEnumerateSessionsW");
    if (!enumerate) return false;
    PWTS_SESSION_INFOW list = nullptr;
    DWORD count = 0;
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return false;
    std::unique_ptr<void, WtsFree> owner(list);
    out.clear();
    for (DWORD i = 0; i < count; ++i)
      out.push_back({static_cast<std::uint32_t>(list[i].SessionId), static_cast<std::uint32_t>(list[i].State)});
    return true;
  };
  f.logoff = [](std::uint32_t id) -> std::uint32_t {
    auto logoff = procedure<LogoffFn>(wtsapi(), "WTSLogoffSession");
    if (!logoff) return ERROR_PROC_NOT_FOUND;
    if (logoff(WTS_CURRENT_SERVER_HANDLE, id, TRUE)) return 0;
    DWORD code = ::GetLastError();
    return code ? code : ERROR_GEN_FAILURE;
  };
  f.computerName = [](std::string& name) {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buffer, &size)) return false;
    name = core::Narrow(std::wstring_view(buffer, size));
    return true;
  };
  f.windowsEdition = [](std::string& edition, std::string& installation) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
      return false;
    auto value = [key](const wchar_t* name) {
      wchar_t buffer[256];
      DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
      if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
          (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::string();
      return core::NarrowZ(buffer, size / sizeof(wchar_t));
    };
    edition = value(L"EditionID");
    installation = value(L"InstallationType");
    ::RegCloseKey(key);
    return true;
  };
  f.tickCount = [] { return static_cast<std::uint64_t>(::GetTickCount64()); };
  f.unixNow = [] {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return filetimeUnix(ticks);
  };
  f.running = [](std::uint32_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    DWORD code = 0;
    bool live = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return live;
  };
  return f;
}

SessionFunctions& sessionFunctions() {
  static SessionFunctions table = windowsSessionFunctions();
  return table;
}

bool sessionOf(std::uint32_t pid, std::uint32_t& session) { return sessionFunctions().sessionOf(pid, session); }

bool ownSession(std::uint32_t& session) { return sessionOf(::GetCurrentProcessId(), session); }

bool SideSupported() {
  auto& f = sessionFunctions();
  if (!f.childProcedures()) return false;
  std::string edition, installation;
  if (!f.windowsEdition(edition, installation)) return false;
  if (edition.rfind("Core", 0) == 0) return false;
  if (win32::EqualFold(installation, "Server Core")) return false;
  return true;
}

bool childSessionsEnabled() { return sessionFunctions().childSessionsEnabled(); }

ChildSession childSessionKnown() {
  std::uint32_t id = 0, error = 0;
  if (sessionFunctions().childSessionId(id, error)) return {id, id != 0 && id != kAllOnes, true};
  bool known = true;
  if (id != kAllOnes && error != ERROR_NOT_FOUND) {
    known = noChildByList();
    core::Error e = win32::WinError("WTSGetChildSessionId", error);
    if (swapLogged(e.Message()))
      core::Logf("side: WTSGetChildSessionId: %v; none by the list of sessions: %v", e, known);
  }
  return {0, false, known};
}

std::uint32_t ChildSessionNow() {
  if (!sessionFunctions().childIdProcedure()) return 0;
  ChildSession c = childSessionKnown();
  return c.exists ? c.id : 0;
}

bool noChildByList() {
  std::uint32_t own = 0;
  if (!ownSession(own)) return false;
  bool userOk = false, domainOk = false;
  std::string user = sessionText(own, kSessionUserName, &userOk);
  std::string domain = sessionText(own, kSessionDomainName, &domainOk);
  if (!userOk || !domainOk || user.empty()) return false;
  std::vector<SessionEntry> list;
  if (!sessionFunctions().sessions(list) || list.empty()) return false;
  for (const SessionEntry& s : list) {
    if (s.id == own || s.id == 0 || s.state == WTSListen) continue;
    bool uOk = false, dOk = false;
    std::string u = sessionText(s.id, kSessionUserName, &uOk);
    std::string d = sessionText(s.id, kSessionDomainName, &dOk);
    if (!uOk || !dOk || u.empty()) return false;
    if (win32::EqualFold(u, user) && win32::EqualFold(d, domain)) return false;
  }
  return true;
}

bool sessionQuery(std::uint32_t id, int infoClass, std::string& bytes) {
  bytes.clear();
  return sessionFunctions().sessionQuery(id, infoClass, bytes);
}

std::string sessionText(std::uint32_t id, int infoClass, bool* ok) {
  std::string bytes;
  bool done = sessionQuery(id, infoClass, bytes);
  if (ok) *ok = done;
  if (!done || bytes.size() < 2) return "";
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return core::Narrow(text);
}

bool fromHere(std::uint32_t id) {
  std::string protocol;
  if (!sessionQuery(id, kSessionClientProtocol, protocol) || protocol.size() < 2 || protocol[0] != 2) return false;
  std::string computer;
  if (!sessionFunctions().computerName(computer) || computer.empty()) return false;
  bool ok = false;
  std::string client = sessionText(id, kSessionClientName, &ok);
  return ok && win32::EqualFold(client, computer);
}

std::int64_t logonTime(std::uint32_t id) {
  // LogonTime of the WTSINFOW record.
  constexpr std::size_t kLogonOffset = 200, kRecordSize = 216;
  std::string bytes;
  if (!sessionQuery(id, kSessionInfo, bytes) || bytes.size() < kRecordSize) return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[kLogonOffset + i]);
  return static_cast<std::int64_t>(v);
}

std::int64_t bootTime() {
  auto& f = sessionFunctions();
  return f.unixNow() - static_cast<std::int64_t>(f.tickCount() / 1000);
}

bool alive(std::uint32_t pid, std::uint32_t session) {
  std::uint32_t s = 0;
  return sessionOf(pid, s) && s == session && sessionFunctions().running(pid);
}

std::int64_t filetimeUnix(std::int64_t filetime) { return filetime / 10000000 - kFiletimeUnixOffset; }

bool signedInSince(std::int64_t logonFiletime, std::int64_t at) {
  if (logonFiletime == 0) return false;
  std::int64_t t = filetimeUnix(logonFiletime);
  return t >= at - 5 && t <= at + 60;
}

std::vector<UserSession> userSessions() {
  std::vector<SessionEntry> list;
  std::vector<UserSession> out;
  if (!sessionFunctions().sessions(list)) return out;
  for (const SessionEntry& s : list) {
    if (s.id == 0 || s.state == WTSListen) continue;
    bool uOk = false, dOk = false;
    std::string user = sessionText(s.id, kSessionUserName, &uOk);
    std::string domain = sessionText(s.id, kSessionDomainName, &dOk);
    out.push_back({s.id, user.empty() ? "" : domain + "\\" + user, uOk && dOk});
  }
  return out;
}

bool loneSession(std::uint32_t id, const std::vector<UserSession>& sessions) {
  const UserSession* mine = nullptr;
  for (const UserSession& s : sessions)
    if (s.id == id) mine = &s;
  if (!mine || !mine->known || mine->user.empty()) return false;
  for (const UserSession& s : sessions) {
    if (&s == mine) continue;
    if (!s.known || win32::EqualFold(s.user, mine->user)) return false;
  }
  return true;
}

bool InSideSession(const std::string& dir) {
  std::uint32_t own = 0;
  if (!sessionFunctions().childIdProcedure() || !ownSession(own)) return false;
  sideMark m;
  if (readMark(dir, m) && m.parent != own && bootTime() < m.at && m.logon != 0 && m.logon == logonTime(m.parent)) {
    std::int64_t mine = logonTime(own);
    if (m.child == own && (m.childLogon == 0 || m.childLogon == mine)) return true;
    if (m.candidate == own && (m.candidateLogon == 0 || m.candidateLogon == mine)) return true;
    if (m.child == 0 && m.candidate == 0 && signedInSince(mine, m.at)) return true;
  }
  if (!fromHere(own)) return false;
  if (!loneSession(own, userSessions())) return true;
  core::Logf("start: Remote Desktop from a computer of this one's name, the user's only session: not a child session");
  return false;
}

}  // namespace korvel::app
