// Program windows the service keeps for its own work under a key: at most one
// process per key and Windows session, reused while it runs, also after the
// agent restarts. Each start is noted in the own-started record, a JSON file
// in the work folder, before the new process may run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/error.h"
#include "win32/process/process_record.h"

namespace korvel::win32 {

// The longest key: every key is kept in the record, which must stay small
// enough to be read back.
inline constexpr std::size_t kMaxOwnKey = 1024;
// "StartOwnProcess": the process kept under key for exe, started when none runs.
std::tuple<Proc, core::Error> StartOwnProcess(std::string exe, std::string key);

struct ownEntry {
  std::string Exe;  // as the caller gave it
  Proc P;           // the started process or, after a hand-over, its successor
  std::uint32_t Thread = 0;  // the started process's first thread; 0 for a successor

  template <class V>
  void Fields(V& v) {
    v("Exe", Exe);
    v("Proc", P);
    v("Thread", Thread);
  }
};
using ownStartedRecord = std::map<std::string, ownEntry>;

// The record file: the work folder joined with "own-started-<session>.json".
std::string ownStartedPath();
// Writes the whole record through a temporary sibling and a rename.
core::Error saveOwnStarted(const ownStartedRecord& record);

// The process the launcher of p handed over to, if any (POHODA's and
// PAMICA's launchers start the program proper and end).
std::optional<Proc> handedOver(const Proc& p);

}  // namespace korvel::win32
