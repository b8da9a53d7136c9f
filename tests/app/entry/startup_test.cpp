// The start watchdog with short times: the stages, Done against late, the
// lock released once, and the exit only when the window never came.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/entry/startup.h"
#include "support/dialogs.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

struct Watched {
  std::atomic<int> releases{0}, exits{0};
  std::mutex mu;
  std::condition_variable cv;
  std::string told;
  bool messageShown = false, messageClosed = false;
  bool holdMessage = false;

  std::shared_ptr<Startup> make(std::chrono::milliseconds after) {
    return Startup::watch(
        after, [this] { ++releases; },
        [this](const std::string& stage) {
          std::unique_lock lock(mu);
          told = stage;
          messageShown = true;
          cv.notify_all();
          cv.wait(lock, [this] { return !holdMessage || messageClosed; });
        },
        [this] { ++exits; });
  }
  void closeMessage() {
    std::lock_guard lock(mu);
    messageClosed = true;
    cv.notify_all();
  }
  bool waitShown() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [this] { return messageShown; });
  }
};

TEST(Startup, DoneBeforeTheTimeEndsTheStart) {
  Watched w;
  auto s = w.make(200ms);
  s->Stage("the build before");
  EXPECT_EQ(s->stage(), "the build before");
  EXPECT_TRUE(s->Done());
  EXPECT_FALSE(s->Done());
  EXPECT_EQ(w.releases, 1);
  s->late();  // the timer's turn changes nothing
  EXPECT_EQ(w.exits, 0);
  EXPECT_EQ(w.told, "");
}

TEST(Startup, LateTellsFreesTheLockAndExits) {
  Watched w;
  auto s = w.make(50ms);
  s->Stage("sign-in start, device key");
  ASSERT_TRUE(test::WaitFor([&] { return w.exits.load() == 1; }, 20000));
  EXPECT_EQ(w.told, "sign-in start, device key");
  EXPECT_EQ(w.releases, 1);
  EXPECT_FALSE(s->Done());  // a window that comes now does not run
  EXPECT_EQ(w.releases, 1);
}

TEST(Startup, WindowWhileTheMessageIsShownWins) {
  Watched w;
  w.holdMessage = true;
  auto s = w.make(50ms);
  ASSERT_TRUE(w.waitShown());
  EXPECT_EQ(w.told, "begin");
  EXPECT_EQ(w.releases, 1);  // freed before the message
  EXPECT_TRUE(s->Done());
  w.closeMessage();
  // late ends quietly: no exit ever comes.
  EXPECT_FALSE(test::WaitFor([&] { return w.exits.load() > 0; }, 300));
  EXPECT_EQ(w.releases, 1);
}

TEST(Startup, AbsentWatchdog) {
  std::shared_ptr<Startup> none;
  Stage(none, "x");
  EXPECT_TRUE(Done(none));
}

}  // namespace
}  // namespace korvel::app
