// Time as the assistant's desktop keeps it: the moment for "starting" and
// the waits of the keeper, of its end and of the sign-out retries. The
// product waits on the system's steady clock; a test puts a clock of its own
// in, so that it steps the keeper without waiting out seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel::app {

// A one-time signal: a keeper's stop, or its end.
class SideSignal {
 public:
  void Fire();
  bool Fired();
  // Waits at most d for the signal; true when it came.
  bool WaitFor(std::chrono::milliseconds d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class SideClock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~SideClock() = default;
  virtual Time Now();
  // Waits at most d for the signal; true when it came.
  virtual bool Wait(SideSignal& signal, std::chrono::milliseconds d);
  // Waits d.
  virtual void Sleep(std::chrono::milliseconds d);
};

}  // namespace korvel::app
