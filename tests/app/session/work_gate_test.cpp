/*
 * Checks that the gate stamps admitted messages, shuts for good only when the swap succeeds, and
 * works as a shared/exclusive lock.
 */
#include <gtest/gtest.h>

#include "app/session/work_gate.h"

namespace korvel::app {
namespace {

TEST(WorkGate, AdmitsAndStampsUntilTheAppClosesIntoItsUpdate) {
  workGate gate;
  std::atomic<std::int64_t> lastCall{0};
  EXPECT_TRUE(gate.admit(lastCall, 1234));
  EXPECT_EQ(lastCall.load(), 1234);

  const core::Error failed = core::Error::New("swap failed");
  int quits = 0;
  // A failed swap must leave the gate open and skip the quit callback, so work goes on.
  core::Error e = gate.restart([&] { return failed; }, [&] { ++quits; });
  EXPECT_EQ(e, failed) << "the swap's error comes back unchanged";
  EXPECT_FALSE(gate.closing.load());
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(gate.admit(lastCall, 2000));

  // A default core::Error means success: the gate stays closed and quit runs once.
  EXPECT_FALSE(gate.restart([] { return core::Error{}; }, [&] { ++quits; }));
  EXPECT_TRUE(gate.closing.load());
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(gate.admit(lastCall, 3000));
  EXPECT_EQ(lastCall.load(), 2000) << "a refused message stamps nothing";
}

TEST(WorkGate, ReadersShareWritersAreAlone) {
  workGate gate;
  gate.RLock();
  gate.RLock();
  EXPECT_FALSE(gate.TryLock());
  gate.RUnlock();
  gate.RUnlock();
  EXPECT_TRUE(gate.TryLock());
  gate.Unlock();
}

}  // namespace
}  // namespace korvel::app
