// The tick on an injected clock: its schedule, merging, and the deadline it gives the loop.
#include "runtime/periodic_tick.h"

#include <gtest/gtest.h>

#include <chrono>

namespace monitor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct TickOnFakeClock {
  LoopClock::time_point now = LoopClock::time_point{} + std::chrono::hours(1);
  PeriodicTick tick{[this] { return now; }};

  // What the main loop does before each pass.
  bool PassAt(LoopClock::duration sinceStart, LoopClock::time_point start) {
    now = start + sinceStart;
    if (const auto due = tick.NextDeadline(); due && *due <= now) tick.DeadlineReached(now);
    return tick.TakePending();
  }
};

TEST(PeriodicTick, FirstTickComesOneIntervalAfterStart) {
  TickOnFakeClock t;
  EXPECT_FALSE(t.tick.NextDeadline());  // not started: nothing falls due
  EXPECT_FALSE(t.tick.TakePending());
  const auto start = t.now;
  t.tick.Start(1);
  EXPECT_EQ(t.tick.NextDeadline(), start + seconds(1));
  EXPECT_FALSE(t.PassAt(milliseconds(999), start));
  EXPECT_TRUE(t.PassAt(milliseconds(1000), start));
  EXPECT_FALSE(t.tick.TakePending());
  EXPECT_EQ(t.tick.NextDeadline(), start + seconds(2));
}

TEST(PeriodicTick, TicksMissedMeanwhileMergeIntoOne) {
  TickOnFakeClock t;
  const auto start = t.now;
  t.tick.Start(1);
  // A suspended machine, or a loop that looks late: one pending tick, the next one on schedule.
  EXPECT_TRUE(t.PassAt(milliseconds(3500), start));
  EXPECT_FALSE(t.tick.TakePending());
  EXPECT_EQ(t.tick.NextDeadline(), start + seconds(4));
  // Reached twice before it is taken: still one.
  t.now = start + seconds(4);
  t.tick.DeadlineReached(t.now);
  t.now = start + seconds(5);
  t.tick.DeadlineReached(t.now);
  EXPECT_TRUE(t.tick.TakePending());
  EXPECT_FALSE(t.tick.TakePending());
}

TEST(PeriodicTick, KeepsTheScheduleCountedFromStart) {
  TickOnFakeClock t;
  const auto start = t.now;
  t.tick.Start(10);
  // Each tick taken 3 s late must not push the later ones back: tick k is due at start + 10k s.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(t.PassAt(seconds(10 * k + 3), start)) << k;
    EXPECT_EQ(t.tick.NextDeadline(), start + seconds(10 * (k + 1))) << k;
  }
  EXPECT_FALSE(t.PassAt(seconds(39), start));
  EXPECT_TRUE(t.PassAt(seconds(40), start));
}

TEST(PeriodicTick, ASecondStartCountsTheScheduleFromThen) {
  TickOnFakeClock t;
  const auto start = t.now;
  t.tick.Start(10);
  t.now = start + seconds(7);
  t.tick.Start(5);
  EXPECT_EQ(t.tick.NextDeadline(), start + seconds(12));
  EXPECT_FALSE(t.PassAt(seconds(10), start));
  EXPECT_TRUE(t.PassAt(seconds(12), start));
}

}  // namespace
}  // namespace monitor
