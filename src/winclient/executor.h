// The executor: every desktop operation of the app runs on one OS thread
// with a single-threaded COM apartment, one after another, so Windows'
// per-thread state (input attachment, COM objects) stays on one thread and
// two operations never interleave.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "win32/dispatch/action.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::winclient {

class Executor {
 public:
  // NewExecutor: makes the queue and starts the thread.
  Executor();
  // Lets the thread finish the job it runs and end (the app's executor lives
  // as long as the process; tests make their own).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs call on the executor thread with the guard callback (an empty one
  // allows every step) and answers its reply. Callers are served in the
  // order in which they began to wait.
  win32::Reply Do(const win32::Call& call, const win32::Guard& guard);

  // The same for a call in JSON form; a call that does not decode is
  // answered {"s":"error","m":"bad call: ..."} and nothing is queued.
  std::string DoJSON(const std::string& call, const win32::Guard& guard);

 private:
  struct Job;
  struct Queue;
  void loop();

  std::unique_ptr<Queue> q_;
  std::thread thread_;
};

}  // namespace korvel::winclient
