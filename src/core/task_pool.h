// A pool of threads for short tasks. A task runs on a thread that waits for
// the next one, so a steady stream of tasks costs no thread start each (a
// thread start under Wine takes milliseconds); a thread is started only when
// none is free, and threads beyond the kept ones end after they have been
// idle for a while, so the memory of a burst goes back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace korvel::core {

class TaskPool {
 public:
  // At most maxTasks tasks queued or running at once; up to kept idle
  // threads wait for ever, the others end after idle without a task.
  TaskPool(int maxTasks, int kept, std::chrono::milliseconds idle);
  // Stop.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues f; false (f let go unrun) when maxTasks tasks are queued or
  // running, when the pool stopped, or when no thread is free and none can be
  // started. A throw out of f is logged.
  bool Run(std::function<void()> f);
  // Refuses further tasks, lets the queued and running ones end and waits
  // until every thread has ended.
  void Stop();
  // The threads alive now, and those of them that wait for a task.
  int Threads();
  int Idle();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvel::core
