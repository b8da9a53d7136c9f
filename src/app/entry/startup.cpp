#include "app/entry/startup.h"

#include <windows.h>

#include <thread>

#include "app/entry/start_failed.h"
#include "app/window/window_mark.h"
#include "core/format.h"
#include "core/log.h"

namespace korvel::app {

std::shared_ptr<Startup> Startup::watch(std::chrono::milliseconds after, std::function<void()> release,
                                        std::function<void(const std::string&)> tell, std::function<void()> exit) {
  std::shared_ptr<Startup> s(new Startup());
  s->release_ = std::move(release);
  s->tell_ = std::move(tell);
  s->exit_ = std::move(exit);
  std::thread([s, after] {
    std::this_thread::sleep_for(after);
    s->late();
  }).detach();
  return s;
}

void Startup::releaseOnce() {
  std::call_once(released_, [this] {
    if (release_) release_();
  });
}

void Startup::Stage(const std::string& stage) {
  std::chrono::steady_clock::duration since;
  {
    std::lock_guard lock(mu_);
    stage_ = stage;
    since = std::chrono::steady_clock::now() - began_;
  }
  auto ms = std::chrono::round<std::chrono::milliseconds>(since);
  core::Logf("start: %s (after %s)", stage, core::DurationText(ms));
}

bool Startup::Done() {
  bool was;
  {
    std::lock_guard lock(mu_);
    was = ended_;
    ended_ = true;
  }
  releaseOnce();
  return !was;
}

std::string Startup::stage() {
  std::lock_guard lock(mu_);
  return stage_;
}

void Startup::late() {
  std::string stage;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    stage = stage_;
  }
  core::Logf("start: no window yet, stopped at: %s", stage);
  releaseOnce();
  if (tell_) tell_(stage);
  {
    std::lock_guard lock(mu_);
    bool was = ended_;
    ended_ = true;
    if (was) return;
  }
  core::Logf("start: given up at: %s", stage);
  if (exit_) exit_();
}

std::shared_ptr<Startup> NewStartup(const std::wstring& dir, std::function<void()> release) {
  constexpr auto after = std::chrono::seconds(60);
  std::string mark = ownWindowMark();
  return Startup::watch(
      after, std::move(release),
      [after](const std::string& stage) {
        StartFailed(core::Errorf("no window after %s (%s)", core::DurationText(after), stage));
      },
      [dir, mark] {
        clearWindowMark(dir, mark);
        ::ExitProcess(1);
      });
}

void Stage(const std::shared_ptr<Startup>& s, const std::string& stage) {
  if (s) s->Stage(stage);
}

bool Done(const std::shared_ptr<Startup>& s) { return s ? s->Done() : true; }

}  // namespace korvel::app
