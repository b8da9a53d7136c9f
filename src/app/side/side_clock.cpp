#include "app/side/side_clock.h"

#include <thread>

namespace korvel::app {

void SideSignal::Fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool SideSignal::Fired() {
  std::lock_guard lock(mu_);
  return fired_;
}

bool SideSignal::WaitFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return fired_; });
}

SideClock::Time SideClock::Now() { return std::chrono::steady_clock::now(); }

bool SideClock::Wait(SideSignal& signal, std::chrono::milliseconds d) { return signal.WaitFor(d); }

void SideClock::Sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace korvel::app
