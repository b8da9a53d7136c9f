#include "winclient/executor.h"

#include <windows.h>
#include <objbase.h>

#include <deque>

#include "core/json.h"
#include "core/stage_clock.h"
#include "win32/dispatch/dispatch.h"

namespace korvel::winclient {

// The hand-over to the thread and back uses Windows' slim lock and condition
// variables, not std::mutex and std::condition_variable: those of the posix
// thread library wait on kernel objects, and under Wine every such wait and
// wake is a round trip to the Wine server (about 0.1 ms each), while these
// wait in the process. Neither needs to be freed.
struct Executor::Job {
  const win32::Call* call;
  const win32::Guard* guard;
  core::StageTimes* stages;  // the caller's stage times, when measured
  win32::Reply reply;
  bool done = false;
  CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;  // done was set
};

struct Executor::Queue {
  SRWLOCK mu = SRWLOCK_INIT;
  CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;  // a job came or the thread is to end
  std::deque<Job*> jobs;                               // in the order their callers began to wait
  bool stopping = false;
};

namespace {

class Locked {
 public:
  explicit Locked(SRWLOCK& mu) : mu_(mu) { ::AcquireSRWLockExclusive(&mu_); }
  ~Locked() { ::ReleaseSRWLockExclusive(&mu_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SRWLOCK& mu_;
};

// Waits on cv (mu held, as when it was called) until ready() holds.
template <class Ready>
void WaitFor(CONDITION_VARIABLE& cv, SRWLOCK& mu, Ready ready) {
  while (!ready()) ::SleepConditionVariableSRW(&cv, &mu, INFINITE, 0);
}

}  // namespace

Executor::Executor() : q_(std::make_unique<Queue>()), thread_([this] { loop(); }) {}

Executor::~Executor() {
  {
    Locked lock(q_->mu);
    q_->stopping = true;
    ::WakeAllConditionVariable(&q_->work);
  }
  if (thread_.joinable()) thread_.join();
}

void Executor::loop() {
  // COM's result is not looked at: the thread is ours and new, so it is
  // always a fresh single-threaded apartment; it is never uninitialised.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Queue& q = *q_;
  for (;;) {
    Job* job;
    {
      Locked lock(q.mu);
      WaitFor(q.work, q.mu, [&] { return q.stopping || !q.jobs.empty(); });
      if (q.jobs.empty()) return;  // stopping, nothing left
      job = q.jobs.front();
      q.jobs.pop_front();
    }
    // Dispatch answers every fault as a reply, so a job always ends.
    win32::Reply reply;
    {
      core::StageScope stages(job->stages);
      core::MarkStage(core::kPicked);
      reply = win32::Dispatch(job->call->Name, job->call->Args, *job->guard);
      core::MarkStage(core::kDispatched);
    }
    Locked lock(q.mu);
    job->reply = std::move(reply);
    job->done = true;
    // Under the lock: the job lives on its caller's stack and is gone as
    // soon as the caller sees done.
    ::WakeConditionVariable(&job->finished);
  }
}

win32::Reply Executor::Do(const win32::Call& call, const win32::Guard& guard) {
  Job job{&call, &guard, core::CurrentStageTimes(), {}, false};
  Queue& q = *q_;
  Locked lock(q.mu);
  q.jobs.push_back(&job);
  ::WakeConditionVariable(&q.work);  // only the thread waits on it
  WaitFor(job.finished, q.mu, [&] { return job.done; });
  return std::move(job.reply);
}

std::string Executor::DoJSON(const std::string& call, const win32::Guard& guard) {
  win32::Call c;
  core::Error bad;
  try {
    bad = core::json::Unmarshal(call, c);
  } catch (const std::exception& e) {  // out of memory for it, above all
    bad = core::Errorf("%s", e.what());
  }
  if (bad) {
    win32::Reply r;
    r.Status = "error";
    r.Msg = "bad call: " + bad.Message();
    return core::json::Marshal(r);
  }
  return core::json::Marshal(Do(c, guard));
}

}  // namespace korvel::winclient
