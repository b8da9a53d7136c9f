// The access guard: every desktop operation passes the policy of the one
// chosen program before it runs. Check runs under the guard's own lock, on
// the executor thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "win32/action.h"

namespace korvel::app {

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

  // Registers a database handle opened for the chosen program.
  void Opened(std::int64_t handle, bool jet);

  // The chosen program ("" when none).
  std::string Program() const;

 private:
  mutable std::mutex mu_;
  std::string writable_;
  std::string program_;
  std::set<std::int64_t> handles_;
};

}  // namespace korvel::app
