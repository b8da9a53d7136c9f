// The record of one process as the desktop operations report it.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::win32 {

// Times are FILETIME values (100 ns ticks since 1601-01-01 UTC); Exited is 0
// while the process runs. Exe is the image path in UNC form for a process
// found by name, "" for a held ancestor, and the caller's text for a process
// the agent started.
struct Proc {
  std::uint32_t PID = 0;
  std::uint32_t Parent = 0;
  std::string Exe;
  std::uint64_t Created = 0;
  std::uint64_t Exited = 0;

  template <class V>
  void Fields(V& v) {
    v("PID", PID);
    v("Parent", Parent);
    v("Exe", Exe);
    v("Created", Created);
    v("Exited", Exited);
  }
  bool operator==(const Proc&) const = default;
};

}  // namespace korvel::win32
