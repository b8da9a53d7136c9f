// The update loop: about once an hour, and only while the user is not
// working with the agent, a check of the download area; a verified, staged
// and test-run release is swapped in at a moment when no call runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/error.h"

namespace korvel::app {

// The loop's wake-up signal: capacity one, a pending signal is not doubled.
class Nudge {
 public:
  void Signal();
  enum class Woke { Signal, Time, Ended };
  // Waits for the first of a signal, until, or stop.
  Woke Wait(std::stop_token stop, std::chrono::steady_clock::time_point until);
  bool Pending();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

// d spread by 20 % either way: d × (0.8 + 0.4 × u), u uniform in [0, 1).
std::chrono::nanoseconds jitter(std::chrono::nanoseconds d, double u);
std::chrono::nanoseconds jitter(std::chrono::nanoseconds d);

struct updateLoop {
  using clock = std::chrono::steady_clock;
  std::function<Nudge::Woke(std::stop_token, clock::time_point until)> wait;
  std::function<clock::time_point()> now;
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> spread = [](std::chrono::nanoseconds d) {
    return jitter(d);
  };
  std::function<std::chrono::nanoseconds()> idle;
  std::function<bool()> unused;
  std::function<std::pair<bool, core::Error>(std::stop_token, std::function<bool()> quiet)> update;
  std::function<bool(const std::function<void()>&)> paused;
  std::function<core::Error()> restart;
  // Waits between restart attempts; false when the loop must end.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> pause;

  // Returns when stop is requested or after a successful restart.
  void run(std::stop_token stop);
};

}  // namespace korvel::app
