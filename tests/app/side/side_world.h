// What the desktop record's tests put around a Side: a session world behind
// the session table, a window, a worker and a task scheduler that record
// what they are asked, and a clock that the test steps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/side/desktop_view.h"
#include "app/side/session_functions.h"
#include "app/side/side.h"
#include "app/side/side_clock.h"
#include "app/side/side_mark.h"
#include "support/files.h"
#include "support/process.h"

namespace korvel::app::sidetest {

using namespace std::chrono_literals;

// FILETIME ticks of a Unix time in seconds.
inline std::int64_t filetimeOf(std::int64_t unix) { return (unix + 11644473600LL) * 10000000LL; }

// The sessions of this computer as the session table tells them: this test
// runs in session 1, the child session of this sign-in is child (0: none).
class SessionWorld {
 public:
  SessionWorld();
  ~SessionWorld();

  std::mutex mu;
  std::uint32_t own = 1;
  std::uint32_t child = 0;
  bool supported = true;        // false: the child-session procedures are missing
  bool tells = true;            // false: Windows does not tell whether a child exists
  bool enabled = true;          // child sessions are turned on
  std::int64_t unix = 1800000000;          // the time, Unix seconds
  std::uint64_t tick = 3600 * 1000;        // the computer started an hour ago
  std::map<std::uint32_t, std::int64_t> logons;  // session -> FILETIME logon time
  std::map<std::uint32_t, std::uint32_t> processes;  // pid -> session (others: session 1)
  std::uint32_t logoffError = 0;
  std::vector<std::uint32_t> logoffs;

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu);
    return f();
  }
  std::int64_t boot() { return with([&] { return unix - static_cast<std::int64_t>(tick / 1000); }); }
};

// The desktop's window, as the test sets its state.
class TestView : public SideViewPort {
 public:
  void Connect(std::uint32_t owned, std::uint32_t candidate) override;
  void Disconnect() override;
  void Show() override { ++shown; }
  void Retitle(const TextChooser& t) override;
  bool Connected() override;
  bool Connecting() override;
  bool Pending() override;
  bool Gone() override;
  std::string Status() override;

  std::mutex mu;
  bool connected = false, connecting = false, pending = false, gone = false;
  std::string status = "its window is made";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> connects;
  int disconnects = 0;
  std::atomic<int> shown{0};
  std::vector<std::string> titles;
};

// The clock of a test: the keeper's gap between steps and the sign-out's
// retries wait until the test lets them pass; close's wait for the keeper's
// end waits for it (or, with giveUp, gives up at once); short waits pass.
class TestClock : public SideClock {
 public:
  Time Now() override;
  bool Wait(SideSignal& signal, std::chrono::milliseconds d) override;
  void Sleep(std::chrono::milliseconds d) override;

  void advance(std::chrono::milliseconds d);
  // Waits until the keeper has come to its n-th gap.
  bool gaps(int n);
  int gapCount();
  // Lets the keeper's gap pass and waits until it comes to the next one.
  bool step();
  // Waits until a sign-out retry waits for the n-th time; lets one pass.
  bool retries(int n);
  void passRetry();
  int retryCount();
  // Every wait passes from now on (the end of a test).
  void shutdown();
  std::vector<std::chrono::milliseconds> sleeps();

  std::atomic<bool> giveUp{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Time now_ = Time{} + std::chrono::hours(100);
  int gaps_ = 0, gapTickets_ = 0;
  int retries_ = 0, retryTickets_ = 0;
  bool shutdown_ = false;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The worker and the task scheduler, as the keeper sees them.
struct TestWorker {
  std::mutex mu;
  std::condition_variable cv;
  // session -> (build identity, session it serves); absent: hello fails.
  std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> answers;
  std::string helloError = "the pipe is not there";
  bool holdHello = false;  // hello waits until released
  int helloWaiting = 0;
  std::vector<std::uint32_t> hellos, quits, starts;
  std::string startError;
  int deletes = 0;
  std::vector<std::string> elevated;
  bool elevateEnables = true;
  std::string elevateError;
  // Dials the worker's pipe (unset: "no worker there").
  std::function<core::Error(std::uint32_t, win32::PipeConn&)> dial;

  void release();
  bool waitHello();
};

// The scripted worker (side_worker_script.exe) serving the pipe of a
// session of the world, for this process as its app.
struct ScopedWorkerProcess {
  ScopedWorkerProcess(SessionWorld& world, std::uint32_t session);
  ~ScopedWorkerProcess();
  std::string image;
  test::StartedProcess proc;
};

struct Report {
  std::string state, why;
  std::int32_t gen;
};

// A Side in a temporary data folder with the stand-ins above.
class SideFixture : public ::testing::Test {
 protected:
  SideFixture();
  void TearDown() override;

  // A Side of this data folder (Load not called).
  std::shared_ptr<Side> make();
  // Turns on and steps the keeper until the window is connected to child
  // and its worker, of this build, answers: "ready".
  void turnOnReady(std::uint32_t child);
  std::vector<Report> reports();
  std::vector<std::string> logged();
  bool wasLogged(const std::string& line);
  std::string choice();  // side.txt, or "(none)"
  bool mark(sideMark& m);

  SessionWorld world;
  test::TempDir temp;
  std::wstring dir = temp.path();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<TestWorker> worker = std::make_shared<TestWorker>();
  std::vector<std::shared_ptr<TestView>> views;  // opened, in order
  std::shared_ptr<TestView> view();              // the last opened
  std::string openError;
  std::string build;  // this build's identity
  std::shared_ptr<Side> side;

 private:
  std::mutex mu_;
  std::vector<Report> reports_;
  std::vector<std::string> log_;
};

}  // namespace korvel::app::sidetest
