// The work gate of the Client: a read-write lock that calls and ABRA Flexi
// requests share and that commands needing the program alone (a program
// change, XML and MRP-K/S runs, the update restart) hold alone; plus the
// closing flag, set once the app restarts into its update and never reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "core/error.h"

namespace korvel::app {

class workGate {
 public:
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  bool TryLock() { return mu_.try_lock(); }
  // The standard names, so that std::shared_lock and std::unique_lock hold
  // the gate for a scope and let it go however the scope ends.
  void lock_shared() { RLock(); }
  void unlock_shared() { RUnlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

  // Admits a message: false once the app is closing into its update; else
  // stamps lastCall with now (Unix nanoseconds) and answers true.
  bool admit(std::atomic<std::int64_t>& lastCall, std::int64_t now);
  bool admit(std::atomic<std::int64_t>& lastCall);

  // Runs swap (under the write lock, which the caller holds); on success sets
  // closing and calls quit. swap's error is returned unchanged.
  core::Error restart(const std::function<core::Error()>& swap, const std::function<void()>& quit);

  std::atomic<bool> closing{false};

 private:
  std::shared_mutex mu_;
};

// Now as Unix nanoseconds.
std::int64_t UnixNanos();

}  // namespace korvel::app
