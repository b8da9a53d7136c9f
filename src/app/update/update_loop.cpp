/*
 * Times the update checks and the restart that follows one. run sleeps until a set time or a
 * signal, calls update only in a quiet moment, and once an install is ready keeps trying to
 * restart inside paused. Nudge holds a single flag under its mutex, so a signal sent before the
 * wait is not lost and several merge into one.
 */
#include "app/update/update_loop.h"

#include <windows.h>
#include <bcrypt.h>

#include <optional>

#include "app/update/update_state.h"
#include "core/log.h"

namespace korvel::app {

using namespace std::chrono_literals;

void Nudge::Signal() {
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

bool Nudge::Pending() {
  std::lock_guard lock(mu_);
  return pending_;
}

Nudge::Woke Nudge::Wait(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  bool woke = cv_.wait_until(lock, stop, until, [this] { return pending_; });
  // Stop wins over a pending signal.
  if (stop.stop_requested()) return Woke::Ended;
  if (woke) {
    pending_ = false;
    return Woke::Signal;
  }
  return Woke::Time;
}

std::chrono::nanoseconds jitter(std::chrono::nanoseconds d, double u) {
  // With u from 0 to 1 the factor runs from 0.8 to 1.2: 5 minutes become 4 to 6.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * (0.8 + 0.4 * u)));
}

std::chrono::nanoseconds jitter(std::chrono::nanoseconds d) {
  std::uint64_t bits = 0;
  ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // 53 bits are what a double holds exactly, so u stays below 1.
  double u = static_cast<double>(bits >> 11) / static_cast<double>(1ULL << 53);
  return jitter(d, u);
}

void updateLoop::run(std::stop_token stop) {
  auto next = now();
  std::optional<clock::time_point> last;
  int allowance = 3;
  int failedRestarts = 0;
  // Until one check succeeds or three fail, an unused app counts as quiet without five idle
  // minutes.
  auto quiet = [&] { return idle() >= 5min || (allowance > 0 && unused()); };
  for (;;) {
    Nudge::Woke woke = wait(stop, next);
    if (woke == Nudge::Woke::Ended) return;
    if (woke == Nudge::Woke::Signal && last && now() - *last < 5min) {
      // A signal soon after a check is postponed, not dropped: checked at 12:00 and signalled at
      // 12:02, the next check comes by 12:05.
      next = std::min(next, *last + 5min);
      continue;
    }
    if (!quiet()) {
      next = now() + spread(5min);
      continue;
    }
    last = now();
    auto [wantRestart, err] = update(stop, quiet);
    bool q2 = quiet();
    bool shortWait;
    if (err) {
      core::Logf("update: %v", err);
      if (allowance > 0) --allowance;
      shortWait = allowance > 0;
    } else {
      allowance = 0;
      shortWait = !q2;
    }
    next = now() + spread(1h);
    if (shortWait && !wantRestart) next = now() + spread(5min);
    if (!wantRestart) continue;
    core::Error restartErr;
    for (;;) {
      bool done = false;
      paused([&] {
        if (stop.stop_requested()) return;
        // Tested again under the pause, since work may have begun after the check; done then stays
        // false and the loop retries in 5 seconds.
        if (!unused() && idle() < 5min) return;
        restartErr = restart();
        done = !core::Is(restartErr, errCopyStarting);
      });
      if (done) break;
      if (!pause(stop, 5s)) return;
    }
    if (!restartErr) return;
    ++failedRestarts;
    core::Logf("update: restart: %v", restartErr);
    last = now();
    next = now() + spread(failedRestarts >= 4 ? std::chrono::nanoseconds(1h) : std::chrono::nanoseconds(5min));
  }
}

}  // namespace korvel::app
