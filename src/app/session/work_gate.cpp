#include "app/session/work_gate.h"

#include <chrono>

namespace korvel::app {

std::int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool workGate::admit(std::atomic<std::int64_t>& lastCall, std::int64_t now) {
  std::shared_lock lock(mu_);
  if (closing.load()) return false;
  lastCall.store(now);
  return true;
}

bool workGate::admit(std::atomic<std::int64_t>& lastCall) { return admit(lastCall, UnixNanos()); }

core::Error workGate::restart(const std::function<core::Error()>& swap, const std::function<void()>& quit) {
  if (core::Error e = swap()) return e;
  closing.store(true);
  if (quit) quit();
  return {};
}

}  // namespace korvel::app
