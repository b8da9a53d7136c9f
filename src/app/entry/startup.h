// The start watchdog: a start must reach an open window within 60 seconds.
// The entry point and the window name the stage the start is in; when the
// time passes first, the start lock is freed, the user is told, and the
// process ends once the user closed the message without the window having
// come meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvel::app {

class Startup : public std::enable_shared_from_this<Startup> {
 public:
  // A watchdog whose late runs once after `after` on a task of its own.
  static std::shared_ptr<Startup> watch(std::chrono::milliseconds after, std::function<void()> release,
                                        std::function<void(const std::string& stage)> tell,
                                        std::function<void()> exit);

  // Names the stage the start is in and logs "start: %s (after %s)".
  void Stage(const std::string& stage);
  // The window is open (or the start failed): true when this call ended the
  // start, false when it had ended before. The start lock is freed.
  bool Done();
  // The time is up.
  void late();

  std::string stage();

 private:
  Startup() = default;
  void releaseOnce();

  std::mutex mu_;
  std::string stage_ = "begin";
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  bool ended_ = false;
  std::once_flag released_;
  std::function<void()> release_;
  std::function<void(const std::string&)> tell_;
  std::function<void()> exit_;
};

// The watchdog of this start: 60 seconds; the late start is told through
// StartFailed, and the exit removes this process's window crash mark in dir
// and ends the process with exit code 1.
std::shared_ptr<Startup> NewStartup(const std::wstring& dir, std::function<void()> release);

// Stage and Done on a watchdog that may be absent (Done then says true).
void Stage(const std::shared_ptr<Startup>& s, const std::string& stage);
bool Done(const std::shared_ptr<Startup>& s);

}  // namespace korvel::app
