// session_probe.exe: prints what this process is told about sessions, one
// "key value" line each, so that a test can compare the stand-in's answers
// with Wine's own and see the world from a second process.
//   module: the wtsapi32.dll this process loaded
//   childProcedure: whether WTSGetChildSessionId exists
//   then "sessions", "own", "query <session> <class>", "child", "enabled"
// With arguments it does one thing instead and prints its outcome:
//   logoff ID      WTSLogoffSession of session ID, waiting: "logoff OK ERROR"
//   enable 0|1     WTSEnableChildSessions: "enable OK ERROR"
//   sleep          waits a minute (a process for a session to hold)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct SessionInfo {
  DWORD sessionId;
  LPWSTR winStationName;
  DWORD state;
};
struct ProcessInfo {
  DWORD sessionId;
  DWORD processId;
  LPWSTR processName;
  PSID userSid;
};

using EnumSessions = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, SessionInfo**, DWORD*);
using EnumProcesses = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, ProcessInfo**, DWORD*);
using Query = BOOL(WINAPI*)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
using Free = void(WINAPI*)(PVOID);
using ChildId = BOOL(WINAPI*)(ULONG*);
using Enabled = BOOL(WINAPI*)(BOOL*);
using Logoff = BOOL(WINAPI*)(HANDLE, DWORD, BOOL);
using Enable = BOOL(WINAPI*)(BOOL);

std::string utf8(const wchar_t* s) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"sleep") {
    ::Sleep(60000);
    return 0;
  }
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  std::wstring path = std::wstring(system, n) + L"\\wtsapi32.dll";
  HMODULE dll = ::LoadLibraryW(path.c_str());
  if (!dll) {
    std::printf("module none\n");
    return 1;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"logoff") {
    auto logoff = reinterpret_cast<Logoff>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSLogoffSession")));
    BOOL ok = logoff(nullptr, static_cast<DWORD>(_wtoi(argv[2])), TRUE);
    std::printf("logoff %d %lu\n", ok, ok ? 0 : ::GetLastError());
    return 0;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"enable") {
    auto enable = reinterpret_cast<Enable>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSEnableChildSessions")));
    if (!enable) return 1;
    BOOL ok = enable(_wtoi(argv[2]) ? TRUE : FALSE);
    std::printf("enable %d %lu\n", ok, ok ? 0 : ::GetLastError());
    return 0;
  }
  wchar_t file[MAX_PATH] = {};
  ::GetModuleFileNameW(dll, file, MAX_PATH);
  std::printf("module %s\n", utf8(file).c_str());
  auto childId = reinterpret_cast<ChildId>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSGetChildSessionId")));
  auto enabled =
      reinterpret_cast<Enabled>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSIsChildSessionsEnabled")));
  std::printf("childProcedure %d\n", childId ? 1 : 0);
  auto sessions = reinterpret_cast<EnumSessions>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSEnumerateSessionsW")));
  auto processes =
      reinterpret_cast<EnumProcesses>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSEnumerateProcessesW")));
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSQuerySessionInformationW")));
  auto freeMemory = reinterpret_cast<Free>(reinterpret_cast<void*>(::GetProcAddress(dll, "WTSFreeMemory")));

  SessionInfo* list = nullptr;
  DWORD count = 0;
  BOOL ok = sessions(nullptr, 0, 1, &list, &count);
  std::printf("sessions %d %lu", ok, ok ? count : 0);
  for (DWORD i = 0; ok && i < count; ++i)
    std::printf(" %lu:%lu:%s", list[i].sessionId, list[i].state, utf8(list[i].winStationName).c_str());
  std::printf("\n");
  if (ok) freeMemory(list);

  ProcessInfo* procs = nullptr;
  ok = processes(nullptr, 0, 1, &procs, &count);
  DWORD own = 0xFFFFFFFFu;
  for (DWORD i = 0; ok && i < count; ++i)
    if (procs[i].processId == ::GetCurrentProcessId()) {
      own = procs[i].sessionId;
      std::printf("own %lu %s\n", own, utf8(procs[i].processName).c_str());
    }
  if (ok) freeMemory(procs);

  const int classes[] = {4, 5, 7, 8, 10, 16, 24};
  for (DWORD id : {static_cast<DWORD>(0xFFFFFFFFu), own}) {
    for (int c : classes) {
      LPWSTR buffer = nullptr;
      DWORD size = 0;
      ok = query(nullptr, id, c, &buffer, &size);
      std::printf("query %ld %d %d", static_cast<long>(id), c, ok);
      if (ok && buffer) {
        std::printf(" %lu", size);
        // WTSINFOW ends with the current time: only its logon time is shown.
        if (c == 24 && size >= 216) {
          unsigned long long logon = 0;
          std::memcpy(&logon, reinterpret_cast<char*>(buffer) + 200, 8);
          std::printf(" logon %llu", logon);
        } else {
          for (DWORD i = 0; i < size; ++i) std::printf(" %02x", reinterpret_cast<unsigned char*>(buffer)[i]);
        }
        freeMemory(buffer);
      }
      std::printf("\n");
    }
  }
  if (childId) {
    ULONG id = 12345;
    ok = childId(&id);
    std::printf("child %d %lu %lu\n", ok, id, ok ? 0 : ::GetLastError());
  }
  if (enabled) {
    BOOL on = 7;
    ok = enabled(&on);
    std::printf("enabled %d %d\n", ok, ok ? on : 0);
  }
  return 0;
}
