// The access guard: every desktop operation passes the policy of the one
// chosen program before it runs. Check runs under the guard's own lock, on
// the executor thread; Approve, Opened and Target wait for a running check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/entry/proc_id.h"
#include "core/error.h"
#include "win32/base/handle.h"
#include "win32/dispatch/action.h"

namespace korvel::app {


// What the guard answers before a program is chosen.
extern const core::Error errNoProgram;

// The rows of a read-only Jet query: one text per field.
using JetRowsFn = std::function<std::vector<std::vector<std::string>>(const std::string& file, const std::string& query)>;

class Guard {
 public:
  // NewGuard: the work folder (cleaned) is the only writable folder; no
  // program is chosen yet.
  explicit Guard(std::string writable);

  // Allows (no error) or refuses one step of an operation.
  core::Error Check(const std::string& name, const win32::Action& row, const win32::Args& args);

  // Chooses exe (a program path or a "flexi:" target); answers the database
  // handles registered for the program before, which the caller closes.
  std::vector<std::int64_t> Approve(const std::string& exe);

  // Registers a database handle opened for the chosen program; jet: the
  // connection is a Jet one.
  void Opened(std::int64_t handle, bool jet);

  // Forgets the modifiers key lists left down (they were let go of since).
  void ForgetModifiers();

  // The chosen program ("" when none).
  std::string Program() const;
  // The chosen program and its product key.
  std::pair<std::string, std::string> Target() const;
  // The full POHODA database name of an XML job's database.
  std::string Database(const std::string& name) const;

  // For tests: the clock, and the Jet query behind Omega's company list.
  void SetClock(std::function<std::chrono::system_clock::time_point()> now);
  void SetJetRows(JetRowsFn rows);

 private:
  bool stormware() const { return product_.empty() || product_ == "pamica"; }
  core::Error checkLocked(const std::string& name, const win32::Action& row, const win32::Args& args);
  core::Error checkRule(const std::string& name, const win32::Args& args);
  core::Error checkMRP(const std::string& name, const win32::Args& args);
  core::Error checkDB(const std::string& conn, bool rolledBack);
  core::Error checkDocuments(const std::string& name, const win32::Args& args);

  // Path tests (mu_ held).
  bool readable(const std::string& path);
  bool realUnder(const std::string& path, const std::vector<std::string>& roots);
  std::vector<std::string> privateFolders() const;
  bool privateDoc(const std::string& path);
  bool freshPDF(const std::string& path);
  std::string rootFinal(const std::string& root);
  bool writableAt(const std::string& path);
  // Asks, before the lock, what the check will ask about its arguments.
  void lookUpArguments(const std::string& name, const win32::Args& args);

  // Process tests (mu_ held).
  bool pidAllowed(std::uint32_t pid);
  bool windowAllowed(std::uintptr_t h);
  // process() for pid, answered from an open handle while that process
  // lives: a process id cannot name another process while a handle to it is
  // open, so the identity stays true without asking Windows again.
  bool liveProcess(std::uint32_t pid, procID& out);

  std::vector<std::pair<std::string, std::string>> sqlConfigs() const;
  std::vector<std::string> omegaFolders(const std::string& exe);

  mutable std::mutex mu_;
  std::vector<std::string> exes_;
  std::string product_;
  std::vector<std::string> read_;
  std::string write_;
  std::map<procID, bool> pidOK_;
  struct LiveProcess {
    win32::UniqueHandle handle;
    procID id;
  };
  std::map<std::uint32_t, LiveProcess> live_;
  std::set<std::uint32_t> pinned_;
  std::vector<std::string> companies_;
  std::chrono::system_clock::time_point companiesAt_{};
  std::map<std::int64_t, bool> dbs_;
  std::map<std::string, std::string> real_;
  // The modifiers a key list left down, counted with the keys of the next.
  std::set<std::uint16_t> keysDown_;

  std::function<std::chrono::system_clock::time_point()> now_;
  JetRowsFn jetRows_;
};

// The identity of a process of this process's own Windows session.
bool process(std::uint32_t pid, procID& out);
// The parent process id when it can be trusted (same session, started
// earlier), else 0.
std::uint32_t parentOf(std::uint32_t pid);

// The rows of a query on a Jet file opened read-only through ADO; none on
// any failure.
std::vector<std::vector<std::string>> jetRows(const std::string& file, const std::string& query);

// The value of key in an INI file; "" when the file cannot be read or has none.
std::string iniValue(const std::string& file, const std::string& key);

}  // namespace korvel::app
