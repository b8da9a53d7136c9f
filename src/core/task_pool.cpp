#include "core/task_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace korvel::core {

// Each thread holds the state, so it outlives the pool until the last thread
// has let go of its lock.
struct TaskPool::State {
  std::mutex mu;
  std::condition_variable work;   // a task was queued, or the pool stops
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> queue;
  int maxTasks = 0, kept = 0;
  std::chrono::milliseconds idle{0};
  int tasks = 0;    // queued or running
  int threads = 0;  // alive
  int waiting = 0;  // threads waiting for a task
  bool stopping = false;

  static void loop(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      ++s->waiting;
      bool timedOut = false;
      while (s->queue.empty() && !s->stopping && !timedOut) {
        if (s->threads > s->kept)
          timedOut = s->work.wait_for(lock, s->idle) == std::cv_status::timeout;
        else
          s->work.wait(lock);
      }
      --s->waiting;
      if (s->queue.empty()) {
        // Stopping, or idle for long while more than the kept threads live.
        if (s->stopping || s->threads > s->kept) break;
        continue;
      }
      std::function<void()> f = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      try {
        f();
      } catch (const std::exception& e) {
        Logf("task: %v", e.what());
      } catch (...) {
        Logf("task: %v", "an exception of unknown type");
      }
      f = nullptr;  // what the task held goes before it counts as ended
      lock.lock();
      --s->tasks;
    }
    --s->threads;
    s->ended.notify_all();
  }
};

TaskPool::TaskPool(int maxTasks, int kept, std::chrono::milliseconds idle) : state_(std::make_shared<State>()) {
  state_->maxTasks = maxTasks;
  state_->kept = kept;
  state_->idle = idle;
}

TaskPool::~TaskPool() { Stop(); }

bool TaskPool::Run(std::function<void()> f) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.stopping || s.tasks >= s.maxTasks) return false;
  // A waiting thread that is not yet promised to an earlier queued task
  // takes it; else a new thread.
  bool free = s.waiting > static_cast<int>(s.queue.size());
  if (!free) {
    try {
      std::thread([state = state_] { State::loop(state); }).detach();
      ++s.threads;
    } catch (const std::exception& e) {
      // Out of threads: with none at all the task cannot run; else it waits
      // for a busy one.
      if (s.threads == 0) {
        Logf("task not started: %v", e.what());
        return false;
      }
    }
  }
  ++s.tasks;
  s.queue.push_back(std::move(f));
  s.work.notify_one();
  return true;
}

void TaskPool::Stop() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.stopping = true;
  s.work.notify_all();
  s.ended.wait(lock, [&] { return s.threads == 0; });
}

int TaskPool::Threads() {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

int TaskPool::Idle() {
  std::lock_guard lock(state_->mu);
  return state_->waiting;
}

}  // namespace korvel::core

