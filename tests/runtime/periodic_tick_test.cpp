// The real tick against the real clock, with generous bounds (the machine is shared).
#include "runtime/periodic_tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PeriodicTick, FirstTickComesOneIntervalAfterStart) {
  std::atomic<int> wakes{0};
  PeriodicTick tick([&] { ++wakes; });
  EXPECT_FALSE(tick.TakePending());  // not started: nothing falls due
  const auto start = Clock::now();
  tick.Start(1);
  while (!tick.TakePending()) {
    ASSERT_LT(Clock::now() - start, milliseconds(10000));
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_GE(Clock::now() - start, milliseconds(990));
  EXPECT_GE(wakes.load(), 1);
  EXPECT_FALSE(tick.TakePending());
}

TEST(PeriodicTick, TicksDueWhileOneIsPendingMergeIntoIt) {
  std::atomic<int> wakes{0};
  PeriodicTick tick([&] { ++wakes; });
  tick.Start(1);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_GE(wakes.load(), 2);  // every due tick wakes the loop...
  EXPECT_TRUE(tick.TakePending());
  EXPECT_FALSE(tick.TakePending());  // ...but they leave a single pending tick
}

TEST(PeriodicTick, KeepsTheScheduleCountedFromStart) {
  PeriodicTick tick([] {});
  const auto start = Clock::now();
  tick.Start(1);
  // Taking each tick late must not push the later ones back: tick k is due at start + k s.
  for (int k = 1; k <= 3; ++k) {
    while (!tick.TakePending())
      std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(300));
  }
  while (!tick.TakePending())
    std::this_thread::sleep_for(milliseconds(5));
  const auto fourth = Clock::now() - start;
  EXPECT_GE(fourth, milliseconds(3990));
  EXPECT_LT(fourth, milliseconds(5000));  // four late takes would have put it past 5.2 s
}

TEST(PeriodicTick, DestructorStopsTheThreadAtOnce) {
  const auto start = Clock::now();
  {
    PeriodicTick tick([] {});
    tick.Start(86400);
  }
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

}  // namespace
}  // namespace monitor
