#include "support/session_world.h"

#include <stdexcept>

#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::test {

namespace {

void check(const core::Error& e, const char* what) {
  if (e) throw std::runtime_error(std::string(what) + ": " + e.Message());
}

std::wstring variable(const wchar_t* name, bool* had = nullptr) {
  wchar_t buffer[8192];
  DWORD n = ::GetEnvironmentVariableW(name, buffer, 8192);
  // When the buffer is too small, the call returns the size it needs, so only n below 8192 means
  // the text was copied. An empty value counts as not set.
  if (had) *had = n > 0 && n < 8192;
  return n > 0 && n < 8192 ? std::wstring(buffer, n) : L"";
}

}  // namespace

bool WorldLoaded() {
  // The system folder's, as the product loads it (it stays loaded).
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (!n || n >= MAX_PATH) return false;
  HMODULE dll = ::LoadLibraryW((std::wstring(system, n) + L"\\wtsapi32.dll").c_str());
  return dll && ::GetProcAddress(dll, "KorvelSessionWorld") != nullptr;
}

WorldProgram::WorldProgram(const std::wstring& exeName)
    : key_(L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides") {
  win32::RegKey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("the override of the session world cannot be made");
  // The value is written only when it is absent, and made_ remembers that. Of several objects for
  // one program name, only the one that made the value deletes it.
  if (::RegQueryValueExW(key.get(), L"wtsapi32", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    const wchar_t order[] = L"native,builtin";
    made_ = ::RegSetValueExW(key.get(), L"wtsapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order) ==
            ERROR_SUCCESS;
  }
}

WorldProgram::~WorldProgram() {
  if (made_) ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"wtsapi32");
}

std::string ThisUser() {
  wchar_t name[256];
  DWORD size = 256;
  // GetUserNameW counts the ending zero in size, so the name is read up to that zero rather than
  // by size.
  return ::GetUserNameW(name, &size) ? core::Narrow(name) : "";
}

std::string ThisComputer() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // Here size leaves out the ending zero on success, so it is the length of the name.
  return ::GetComputerNameW(name, &size) ? core::Narrow(std::wstring_view(name, size)) : "";
}

std::int64_t FiletimeNow() { return sessionworld::FiletimeNow(); }

// FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before the Unix epoch: 0
// gives 116444736000000000.
std::int64_t FiletimeOfUnix(std::int64_t seconds) { return (seconds + 11644473600LL) * 10000000LL; }

World SignedInWorld() {
  World w;
  WorldSession console;
  console.id = 1;
  console.user = ThisUser();
  console.domain = ThisComputer();
  // An hour is 3600 seconds of 10000000 ticks each.
  console.logon = FiletimeNow() - 3600LL * 10000000LL;
  w.sessions.push_back(console);
  w.enabled = true;
  w.defaultSession = 1;
  return w;
}

WorldSession ChildOf(const World& w, std::uint32_t parent, std::uint32_t id, std::int64_t logon) {
  // The session is only returned; the caller adds it to the world. If w has no session with the id
  // parent, user and domain keep their defaults.
  WorldSession child;
  for (const WorldSession& s : w.sessions)
    if (s.id == parent) {
      child.user = s.user;
      child.domain = s.domain;
    }
  child.id = id;
  child.logon = logon;
  child.client = ThisComputer();
  child.protocol = 2;
  return child;
}

WorldFile::WorldFile(const TempDir& dir, const World& initial, bool enter) : path_(dir / L"session-world.json") {
  // Written before the variable is set, so the variable does not name a file that is not there
  // yet, and a failed write leaves the environment as it was.
  Write(initial);
  if (enter) {
    before_ = variable(kWorldVariable, &had_);
    ::SetEnvironmentVariableW(kWorldVariable, path_.c_str());
    entered_ = true;
  }
}

WorldFile::~WorldFile() {
  // A null value deletes the variable, which restores the state of not having been set.
  if (entered_) ::SetEnvironmentVariableW(kWorldVariable, had_ ? before_.c_str() : nullptr);
}

World WorldFile::Read() const {
  World w;
  check(sessionworld::LoadWorld(path_, w), "the session world cannot be read");
  return w;
}

void WorldFile::Write(const World& w) const {
  check(sessionworld::StoreWorld(path_, w), "the session world cannot be written");
}

void WorldFile::Update(const std::function<void(World&)>& change) const {
  check(sessionworld::UpdateWorld(path_,
                                  [&](World& w) {
                                    change(w);
                                    return true;
                                  }),
        "the session world cannot be changed");
}

void WorldFile::Place(std::uint32_t pid, std::uint32_t session) const {
  Update([&](World& w) {
    if (session) w.place(pid, session);
    else w.unplace(pid);
  });
}

std::vector<std::pair<std::wstring, std::wstring>> WorldFile::Env() const { return {{kWorldVariable, path_}}; }

// Held until the WorldFile goes, not just until the program ends. Admitting one name twice is
// harmless, as the second object finds the override and leaves it.
void WorldFile::Admit(const std::wstring& exeName) { programs_.push_back(std::make_unique<WorldProgram>(exeName)); }

namespace {
std::wstring fileName(const std::wstring& path) {
  // Both separators count: C:\a/b.exe gives b.exe, and a bare name is returned whole.
  std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}
}  // namespace

StartedProcess WorldFile::Start(const std::wstring& exe, const std::vector<std::wstring>& args, std::uint32_t session,
                                const std::vector<std::pair<std::wstring, std::wstring>>& env) {
  // Comes before the process is created, because the override has to be there when the program
  // loads its DLLs.
  Admit(fileName(exe));
  auto all = Env();
  // Extra variables follow the world's own, and environmentBlock lets the later one win, so a test
  // can name another world file here.
  all.insert(all.end(), env.begin(), env.end());
  if (!session) return StartProgram(exe, args, all, "a program of the session world did not start");
  win32::UniqueHandle thread;
  // The process id is known only once the process exists, so it waits suspended until the world
  // file places it.
  StartedProcess p = StartProgramSuspended(exe, args, all, thread, "a program of the session world did not start");
  // If placing fails, the program is ended before the error goes on; nothing else would resume it.
  try {
    Place(p.pid, session);
  } catch (...) {
    ::TerminateProcess(p.process.get(), 1);
    throw;
  }
  ::ResumeThread(thread.get());
  return p;
}

ProgramRun WorldFile::Run(const std::wstring& exe, const std::vector<std::wstring>& args,
                          const std::vector<std::pair<std::wstring, std::wstring>>& env, DWORD timeoutMs) {
  // As in Start, the override precedes the process. No session is placed here, so the world's
  // default one applies.
  Admit(fileName(exe));
  auto all = Env();
  all.insert(all.end(), env.begin(), env.end());
  return RunProgram(exe, args, all, timeoutMs);
}

}  // namespace korvel::test
