// A process identity that survives the reuse of a process id: the id and the
// creation time. Shared by the start (one copy per user) and the guard.
#pragma once

#include <compare>
#include <cstdint>

namespace korvel::app {

struct procID {
  std::uint32_t pid = 0;
  std::int64_t started = 0;  // creation time in Unix nanoseconds
  auto operator<=>(const procID&) const = default;
  // Started earlier; at the same time, the lower process id.
  bool before(const procID& q) const { return started < q.started || (started == q.started && pid < q.pid); }
};

}  // namespace korvel::app
