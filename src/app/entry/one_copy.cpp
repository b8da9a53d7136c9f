#include "app/entry/one_copy.h"

#include <tlhelp32.h>

#include <thread>

#include "app/entry/entry.h"
#include "app/side/session_functions.h"
#include "app/window/window_mark.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/process/command_line.h"
#include "win32/process/process_image.h"
#include "win32/process/token_user.h"

namespace korvel::app {
namespace {

// The creation time in Unix nanoseconds (FILETIME ticks of 100 ns since 1601).
std::int64_t createdNanos(HANDLE process, bool& ok) {
  win32::ProcessTimes t;
  ok = !win32::processTimes(process, t);
  if (!ok) return 0;
  return (static_cast<std::int64_t>(t.Created) - 116444736000000000LL) * 100;
}

std::wstring lowerW(std::wstring s) {
  if (!s.empty()) ::CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool equalFoldW(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring baseName(const std::wstring& path) {
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The remainder after a copy-name prefix:
// (?: [-–] (?:copy|kópia|kopie))?(?: ?\([0-9]+\))? and nothing else.
bool copyRemainder(const std::wstring& r) {
  size_t i = 0;
  if (r.size() >= 3 && r[0] == L' ' && (r[1] == L'-' || r[1] == L'\u2013') && r[2] == L' ') {
    for (const wchar_t* word : {L"copy", L"k\u00f3pia", L"kopie"}) {
      std::wstring w(word);
      if (r.compare(3, w.size(), w) == 0) {
        i = 3 + w.size();
        break;
      }
    }
  }
  if (i == r.size()) return true;
  size_t j = i;
  if (j < r.size() && r[j] == L' ') ++j;
  if (j >= r.size() || r[j] != L'(') return false;
  ++j;
  size_t digits = j;
  while (j < r.size() && r[j] >= L'0' && r[j] <= L'9') ++j;
  if (j == digits || j >= r.size() || r[j] != L')') return false;
  return j + 1 == r.size();
}

std::wstring ownExe() {
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : L"";
}

}  // namespace

bool sameProcess(const procID& id, HANDLE process) {
  bool ok = false;
  std::int64_t t = createdNanos(process, ok);
  return ok && t == id.started;
}

procID ownedProcess(std::uint32_t pid, std::string& sid) {
  sid.clear();
  win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return {};
  bool ok = false;
  std::int64_t t = createdNanos(h.get(), ok);
  if (!ok) return {};
  std::string owner = win32::processUserSID(h.get());
  if (owner.empty()) return {};
  sid = owner;
  return {pid, t};
}

procID ownProcess() {
  bool ok = false;
  std::int64_t t = createdNanos(::GetCurrentProcess(), ok);
  return {::GetCurrentProcessId(), t};
}

LockRelease lockStart(const std::wstring& path, bool& busy) {
  busy = false;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    core::Logf("start: lock: %v", win32::LastError("CreateFileW"));
    return {};
  }
  OVERLAPPED at{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    auto file = std::make_shared<win32::UniqueHandle>(h);
    return [file] { file->reset(); };
  }
  DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
    busy = true;
    return {};
  }
  core::Logf("start: lock: %v", win32::WinError("LockFileEx", code));
  return {};
}

bool copyName(const std::string& fileName) {
  std::wstring name = lowerW(core::Widen(fileName));
  if (name.size() < 4 || name.compare(name.size() - 4, 4, L".exe") != 0) return false;
  std::wstring stem = name.substr(0, name.size() - 4);
  for (const wchar_t* prefix : {L"korvel", L"korvel-mcp", L"vandrel"}) {
    std::wstring p(prefix);
    if (stem.compare(0, p.size(), p) == 0 && copyRemainder(stem.substr(p.size()))) return true;
  }
  return false;
}

std::vector<procID> otherCopies() {
  std::vector<procID> copies;
  std::string mySid = win32::processUserSID(::GetCurrentProcess());
  if (mySid.empty()) {
    core::Logf("start: this Windows user: %v", core::Error::New("the process token cannot be read"));
    return copies;
  }
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    core::Logf("start: the processes: %v", win32::LastError("CreateToolhelp32Snapshot"));
    return copies;
  }
  win32::UniqueHandle closer(snap);
  DWORD self = ::GetCurrentProcessId();
  DWORD mySession = 0;
  ::ProcessIdToSessionId(self, &mySession);
  // The worker on the assistant's own desktop runs in this sign-in's child
  // session: no process there is a copy to bring forward or end.
  DWORD childSession = ChildSessionNow();
  std::wstring exe = ownExe();
  std::wstring exeName = baseName(exe);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self) continue;
    std::wstring file(e.szExeFile);
    bool candidate = copyName(core::Narrow(file));
    if (!candidate && equalFoldW(file, exeName)) {
      candidate = equalFoldW(core::Widen(win32::ProcessImage(e.th32ProcessID)), exe);
    }
    if (!candidate) continue;
    DWORD session = 0;
    if (!::ProcessIdToSessionId(e.th32ProcessID, &session)) continue;
    if (childSession != 0 && session == childSession) continue;
    std::string sid;
    procID id = ownedProcess(e.th32ProcessID, sid);
    if (sid.empty()) {
      if (session == mySession) {
        core::Logf("start: %s (process %d) cannot be read (run as administrator?)", core::Narrow(file),
                   e.th32ProcessID);
      }
      continue;
    }
    if (sid != mySid) continue;
    if (!equalFoldW(baseName(core::Widen(win32::ProcessImage(e.th32ProcessID))), file)) continue;
    std::string line = win32::commandLine(e.th32ProcessID);
    if (line.empty() || helperRun(line)) continue;
    copies.push_back(id);
  }
  return copies;
}

bool frontCopy(bool laterOnly) {
  procID me = ownProcess();
  std::vector<procID> copies = otherCopies();
  if (laterOnly) std::erase_if(copies, [&](const procID& c) { return c.before(me); });
  if (copies.empty()) return false;
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, L"Korvel", nullptr)) != nullptr) {
    if (!::IsWindowVisible(w) || ::IsHungAppWindow(w)) continue;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    bool copy = false;
    for (const auto& c : copies) copy = copy || c.pid == pid;
    if (!copy) continue;
    if (::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
    ::SetForegroundWindow(w);
    core::Logf("start: the copy of process %d opened its window meanwhile: shown, this one ends", pid);
    return true;
  }
  return false;
}

void StopOld(const std::wstring& dir) {
  procID me = ownProcess();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const procID& c : otherCopies()) {
    if (!c.before(me)) continue;
    win32::UniqueHandle h(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, c.pid));
    if (!h) {
      core::Logf("start: requested exit of the earlier copy (process %d): %v", c.pid, win32::LastError("OpenProcess"));
      continue;
    }
    if (!sameProcess(c, h.get())) continue;
    core::Error err;
    if (::TerminateProcess(h.get(), 1)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ::WaitForSingleObject(h.get(), left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
      clearWindowMark(dir, windowMark(c.pid, c.started));
    } else {
      err = win32::LastError("TerminateProcess");
    }
    core::Logf("start: requested exit of the earlier copy (process %d): %v", c.pid, err);
  }
}

bool launch::begin(bool afterUpdate, LockRelease& release) {
  bool busy = false;
  LockRelease r = lock(busy);
  bool firstBusy = busy;
  auto first = now();
  while (busy && now() - first < wait) {
    sleep(poll);
    r = lock(busy);
  }
  if (busy) {
    core::Logf("start: the start before this one hangs: ended");
    stopOld();
    for (int i = 0; i < retries; ++i) {
      r = lock(busy);
      if (!busy) {
        release = r ? r : LockRelease([] {});
        return true;
      }
      sleep(retryPause);
    }
    core::Logf("start: its lock is still held: going on without it");
    release = [] {};
    return true;
  }
  if (!r) r = [] {};
  if (!front(firstBusy ? afterUpdate : true)) {
    release = r;
    return true;
  }
  r();
  release = nullptr;
  return false;
}

bool Launch(const std::wstring& dir, bool afterUpdate, LockRelease& release) {
  launch l;
  std::wstring path = dir + L"\\start.lock";
  l.lock = [path](bool& busy) { return lockStart(path, busy); };
  l.front = frontCopy;
  l.stopOld = [dir] { StopOld(dir); };
  l.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  l.now = [] { return std::chrono::steady_clock::now(); };
  return l.begin(afterUpdate, release);
}

}  // namespace korvel::app
