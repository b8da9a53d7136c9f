#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace korvel::core;
using namespace std::chrono_literals;

namespace {

// Holds tasks until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

bool eventually(const std::function<bool()>& what) {
  for (int i = 0; i < 6000; ++i) {
    if (what()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return what();
}

TEST(TaskPool, RefusesBeyondItsLimitAndRunsEveryTaskItTook) {
  TaskPool pool(8, 2, 100ms);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(pool.Run([&] {
      gate.pass();
      ++ran;
    })) << i;
  ASSERT_TRUE(gate.waitFor(8)) << "the tasks did not all start at once";
  EXPECT_FALSE(pool.Run([&] { ++ran; })) << "a ninth task was taken";
  gate.release();
  // Room again once tasks end.
  ASSERT_TRUE(eventually([&] { return ran.load() == 8; }));
  std::promise<void> done;
  ASSERT_TRUE(pool.Run([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

TEST(TaskPool, TasksOneAfterAnotherShareAThreadAndIdleThreadsEnd) {
  TaskPool pool(128, 1, 50ms);
  std::thread::id first;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> id;
    ASSERT_TRUE(pool.Run([&] { id.set_value(std::this_thread::get_id()); }));
    std::thread::id ran = id.get_future().get();
    if (i == 0) first = ran;
    EXPECT_EQ(ran, first) << "task " << i << " started a thread of its own";
    ASSERT_TRUE(eventually([&] { return pool.Idle() == 1; }));
  }
  EXPECT_EQ(pool.Threads(), 1);

  // A burst makes threads, which end again down to the kept one.
  Gate gate;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Run([&] { gate.pass(); }));
  ASSERT_TRUE(gate.waitFor(20));
  EXPECT_GE(pool.Threads(), 20);
  gate.release();
  EXPECT_TRUE(eventually([&] { return pool.Threads() == 1; })) << pool.Threads() << " threads left";
}

TEST(TaskPool, AThrowingTaskIsLoggedAndThePoolGoesOn) {
  TaskPool pool(4, 1, 100ms);
  ASSERT_TRUE(pool.Run([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.Run([] { throw 7; }));
  std::promise<void> done;
  ASSERT_TRUE(pool.Run([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

TEST(TaskPool, StopRunsWhatWasQueuedWaitsForItAndRefusesMore) {
  std::atomic<int> ran{0};
  auto pool = std::make_unique<TaskPool>(64, 0, 10s);
  Gate gate;
  ASSERT_TRUE(pool->Run([&] {
    gate.pass();
    ++ran;
  }));
  ASSERT_TRUE(gate.waitFor(1));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool->Run([&] { ++ran; }));
  std::thread stopper([&] { pool->Stop(); });
  gate.release();
  stopper.join();
  EXPECT_EQ(ran.load(), 11);
  EXPECT_EQ(pool->Threads(), 0);
  EXPECT_FALSE(pool->Run([&] { ++ran; }));
  pool.reset();
  EXPECT_EQ(ran.load(), 11);
}

}  // namespace
