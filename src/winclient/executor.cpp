#include "winclient/executor.h"

#include <objbase.h>

#include "core/json.h"
#include "core/stage_clock.h"
#include "win32/dispatch/dispatch.h"

namespace korvel::winclient {

struct Executor::Job {
  const win32::Call* call;
  const win32::Guard* guard;
  core::StageTimes* stages;  // the caller's stage times, when measured
  win32::Reply reply;
  bool done = false;
};

Executor::Executor() : thread_([this] { loop(); }) {}

Executor::~Executor() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Executor::loop() {
  // COM's result is not looked at: the thread is ours and new, so it is
  // always a fresh single-threaded apartment; it is never uninitialised.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    // Dispatch answers every fault as a reply, so a job always ends.
    win32::Reply reply;
    {
      core::StageScope stages(job->stages);
      core::MarkStage(core::kPicked);
      reply = win32::Dispatch(job->call->Name, job->call->Args, *job->guard);
      core::MarkStage(core::kDispatched);
    }
    lock.lock();
    job->reply = std::move(reply);
    job->done = true;
    cv_.notify_all();
  }
}

win32::Reply Executor::Do(const win32::Call& call, const win32::Guard& guard) {
  Job job{&call, &guard, core::CurrentStageTimes(), {}, false};
  std::unique_lock lock(mu_);
  jobs_.push_back(&job);
  cv_.notify_all();
  cv_.wait(lock, [&] { return job.done; });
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
