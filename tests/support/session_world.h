// The tests' side of the session world (tests/standins/session_world): the
// world file that the stand-in wtsapi32.dll answers from, and programs
// started inside it.
//
// A process sees the world when it loaded the stand-in and its environment's
// KORVEL_SESSION_WORLD names the world file. Wine takes the choice of DLL
// from the prefix's per-program overrides (the key
// HKCU\Software\Wine\AppDefaults\<program>\DllOverrides, by the program's
// file name; a WINEDLLOVERRIDES in a CreateProcess environment is not
// followed). The test programs named in
// KORVEL_WORLD_PROGRAMS (scripts/lib/env.sh) always load it, and a WorldFile
// then points them at their world by setting the variable in their own
// environment, which the programs they start inherit. A program a test
// starts loads it while a WorldProgram of its file name lives: Start() and
// Run() make one for the program they start, and a test makes one itself
// for a program that another program starts (korvel.exe as the worker).
// Every other program keeps Wine's own, so the overrides of one test reach
// only programs of those names: use names no other test program starts at
// the same time (the programs that start korvel.exe share one display and
// run one at a time).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standins/session_world/world.h"
#include "support/files.h"
#include "support/process.h"

namespace korvel::test {

using sessionworld::SignOut;
using sessionworld::World;
using WorldSession = sessionworld::Session;

// The environment variable that names the world file.
inline constexpr wchar_t kWorldVariable[] = L"KORVEL_SESSION_WORLD";

// Whether this process loaded the stand-in wtsapi32.dll.
bool WorldLoaded();

// While it lives, programs of the file name exeName ("korvel.exe") that
// start load the stand-in wtsapi32.dll. An override that was there before
// stays; one made here is removed at the end.
class WorldProgram {
 public:
  explicit WorldProgram(const std::wstring& exeName);
  ~WorldProgram();
  WorldProgram(const WorldProgram&) = delete;
  WorldProgram& operator=(const WorldProgram&) = delete;

 private:
  std::wstring key_;
  bool made_ = false;
};

// This user's name and the computer's name (the domain of a local user).
std::string ThisUser();
std::string ThisComputer();

// FILETIME ticks of now, and of Unix seconds.
std::int64_t FiletimeNow();
std::int64_t FiletimeOfUnix(std::int64_t seconds);

// A world with this user signed in at the console in session 1, an hour
// ago, child sessions enabled and no child session; every process in
// session 1.
World SignedInWorld();

// A session of this user's in the world, as the Remote Desktop control's
// connect makes a child session: from this computer by Remote Desktop.
WorldSession ChildOf(const World& w, std::uint32_t parent, std::uint32_t id, std::int64_t logon);

// A world file in dir ("session-world.json"). With enter, this process's
// own KORVEL_SESSION_WORLD names it until the WorldFile goes (the variable's
// earlier value comes back). Every method throws on a failure.
class WorldFile {
 public:
  explicit WorldFile(const TempDir& dir, const World& initial = SignedInWorld(), bool enter = true);
  ~WorldFile();
  WorldFile(const WorldFile&) = delete;
  WorldFile& operator=(const WorldFile&) = delete;

  const std::wstring& path() const { return path_; }
  World Read() const;
  void Write(const World& w) const;
  // Read, change, write, under the world's lock.
  void Update(const std::function<void(World&)>& change) const;
  // Puts process pid into session (0 takes it out: it is then in the
  // world's default session).
  void Place(std::uint32_t pid, std::uint32_t session) const;

  // The variable a process needs to live in this world (its program must
  // also load the stand-in): KORVEL_SESSION_WORLD = path().
  std::vector<std::pair<std::wstring, std::wstring>> Env() const;
  // Makes programs of the file name exeName load the stand-in while this
  // world lives.
  void Admit(const std::wstring& exeName);
  // Starts exe in this world (admitted, with Env() and the extra
  // variables). A non-zero session places it there before its first
  // instruction runs.
  StartedProcess Start(const std::wstring& exe, const std::vector<std::wstring>& args, std::uint32_t session = 0,
                       const std::vector<std::pair<std::wstring, std::wstring>>& env = {});
  // Runs exe in this world to its end (see RunProgram).
  ProgramRun Run(const std::wstring& exe, const std::vector<std::wstring>& args,
                 const std::vector<std::pair<std::wstring, std::wstring>>& env = {}, DWORD timeoutMs = 60000);

 private:
  std::wstring path_;
  std::vector<std::unique_ptr<WorldProgram>> programs_;
  bool entered_ = false;
  bool had_ = false;
  std::wstring before_;
};

}  // namespace korvel::test
