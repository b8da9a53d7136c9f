// The update's state file beside the log ("update-korvel.json"): what a swap
// has done so far, so that whichever process runs next can finish, undo or
// roll it back; and the swap itself: the running executable moved to
// ".prev", the staged release put in its place, the new build started.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvel::app {

struct updateState {
  std::int64_t From = 0;
  std::int64_t To = 0;  // 0: no swap pending
  std::string Prev;
  std::string Exe;
  std::int64_t Starts = 0;
  std::optional<std::vector<std::int64_t>> Skip;
  std::string LastError;

  template <class V>
  void Fields(V& v) {
    v("From", From);
    v("To", To);
    v("Prev", Prev);
    v("Exe", Exe);
    v("Starts", Starts);
    v("Skip", Skip);
    v("LastError", LastError);
  }
  // Whether build is on the skip list.
  bool skipped(std::int64_t build) const;
  // A build that may be installed: newer than current and not skipped.
  bool wanted(std::int64_t build, std::int64_t current) const { return build > current && !skipped(build); }
};

// The state in path; a missing or unreadable file is the zero state, and
// what decoded before an error stays.
updateState loadUpdateState(const std::string& path);
// Writes path + ".tmp" and renames it onto path (waiting a little for a
// reader that holds path open).
core::Error saveUpdateState(const updateState& s, const std::string& path);
// The state as its file holds it (two blanks of indent per level).
std::string updateStateText(const updateState& s);

// p when it is a valid place of the build before exe (exe + ".prev" or
// exe + ".prev." and digits, without regard to case), else "".
std::string prevOf(const std::string& exe, const std::string& p);

// Renames from onto to (replacing it), up to 5 tries with pause after each
// failed one; the last try's error.
core::Error renameRetry(const std::string& from, const std::string& to,
                        std::chrono::milliseconds pause = std::chrono::seconds(1));

// "another copy of the app is starting": the start lock is held.
extern const core::Error errCopyStarting;

// One staged update and its swap.
struct install {
  std::string exe, file, state;
  std::int64_t from = 0, to = 0;
  std::function<std::function<void()>(bool& busy)> lock;
  std::function<core::Error(const std::string& from, const std::string& to)> rename;
  std::function<core::Error()> relaunch;
  std::string prev;
  bool placed = false;

  // The swap, under the start lock: move the executable away, put the
  // staged file in its place, start it; undone step by step when it fails.
  core::Error run(std::stop_token stop);
  core::Error begin();
  core::Error fill(const std::string& first, const std::string& second);
  void undo(const core::Error& err);
};

}  // namespace korvel::app
