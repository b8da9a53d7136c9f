#include "win32/process/sessions.h"

#include <windows.h>
#include <wtsapi32.h>

#include <algorithm>

#include "win32/base/environment.h"
#include "core/failure.h"
#include "core/utf.h"
#include "win32/base/fold_compare.h"
#include "win32/process/processes.h"

namespace korvel::win32 {

namespace {

bool runsOneOf(const std::vector<std::string>& running, const std::vector<std::string>& names) {
  return std::any_of(running.begin(), running.end(), [&](const std::string& r) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(r, n); });
  });
}

}  // namespace

std::uint32_t MySession() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
    core::Fail("cannot read the current Windows session: running state is unverified");
  return session;
}

std::uint32_t digitsNumber(const std::string& text) {
  std::uint32_t n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') n = n * 10 + static_cast<std::uint32_t>(c - '0');
  return n;
}

std::uint32_t PickSession(const std::vector<std::uint32_t>& candidates, const std::map<std::uint32_t, bool>& active,
                          const std::map<std::uint32_t, std::vector<std::string>>& running,
                          const std::vector<std::string>& names) {
  static const std::vector<std::string> kShell = {"explorer.exe"};
  auto runs = [&](std::uint32_t s, const std::vector<std::string>& what) {
    auto r = running.find(s);
    return r != running.end() && runsOneOf(r->second, what);
  };
  std::vector<std::uint32_t> left = candidates;
  for (int test = 0; test < 3; ++test) {
    std::vector<std::uint32_t> pass;
    for (std::uint32_t s : left) {
      bool ok = test == 0 ? runs(s, names) : test == 1 ? runs(s, kShell) : [&] {
        auto a = active.find(s);
        return a != active.end() && a->second;
      }();
      if (ok) pass.push_back(s);
    }
    if (pass.size() == 1) return pass[0];
    if (pass.size() >= 2) left = std::move(pass);
  }
  return 0;
}

std::tuple<std::uint32_t, std::optional<std::vector<std::uint32_t>>> DesktopSession(std::vector<std::string> names) {
  checkProgramNames("DesktopSession", names);
  std::uint32_t own = MySession();
  if (Getenv("SSH_CONNECTION").empty() && own != 0) return {own, std::nullopt};
  if (std::string trindle = Getenv("TRINDLE_SESSION"); !trindle.empty()) return {digitsNumber(trindle), std::nullopt};

  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return {own, std::nullopt};
  std::string user = Getenv("USERNAME");
  std::vector<std::uint32_t> candidates;
  std::map<std::uint32_t, bool> active;
  for (DWORD i = 0; i < count; ++i) {
    const WTS_SESSION_INFOW& s = sessions[i];
    if (s.SessionId == 0 || (s.State != WTSActive && s.State != WTSDisconnected)) continue;
    LPWSTR name = nullptr;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, s.SessionId, WTSUserName, &name, &bytes)) continue;
    std::string sessionUser = name ? core::Narrow(name) : "";
    if (name) ::WTSFreeMemory(name);
    if (!EqualFold(sessionUser, user)) continue;
    candidates.push_back(s.SessionId);
    active[s.SessionId] = s.State == WTSActive;
  }
  ::WTSFreeMemory(sessions);
  if (candidates.size() == 1) return {candidates[0], std::nullopt};

  std::map<std::uint32_t, std::vector<std::string>> running;
  WTS_PROCESS_INFOW* procs = nullptr;
  DWORD n = 0;
  if (::WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &procs, &n)) {
    for (DWORD i = 0; i < n; ++i)
      running[procs[i].SessionId].push_back(procs[i].pProcessName ? core::Narrow(procs[i].pProcessName) : "");
    ::WTSFreeMemory(procs);
  }
  if (std::uint32_t pick = PickSession(candidates, active, running, names)) return {pick, std::nullopt};
  std::optional<std::vector<std::uint32_t>> list;
  if (!candidates.empty()) list = candidates;
  return {own, list};
}

}  // namespace korvel::win32
