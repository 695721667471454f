// Stop signals sent to the process set the flag, make the descriptor readable and wake the loop;
// SIGPIPE no longer kills.
#include "runtime/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace monitor {
namespace {

bool WaitFor(const std::atomic<int>& counter, int atLeast) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter.load() < atLeast) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(StopSignals, EachStopSignalSetsTheFlagAndWakes) {
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    std::atomic<int> wakes{0};
    StopSignals stop([&] { ++wakes; });
    pollfd descriptor{stop.Descriptor(), POLLIN, 0};
    EXPECT_FALSE(stop.Requested());
    EXPECT_EQ(poll(&descriptor, 1, 0), 0);
    kill(getpid(), signalNumber);
    ASSERT_TRUE(WaitFor(wakes, 1)) << signalNumber;
    EXPECT_TRUE(stop.Requested()) << signalNumber;
    // A wait in poll() ends on it, and goes on ending on it: it is never drained.
    EXPECT_EQ(poll(&descriptor, 1, 0), 1) << signalNumber;
    EXPECT_EQ(poll(&descriptor, 1, 0), 1) << signalNumber;
    EXPECT_THROW(stop.ThrowIfRequested(), StopRequested);
  }
}

TEST(StopSignals, DestructorEndsTheWatcherWithoutAStop) {
  std::atomic<int> wakes{0};
  {
    StopSignals stop([&] { ++wakes; });
  }
  EXPECT_EQ(wakes.load(), 0);
}

TEST(StopSignals, BrokenPipeIsNoLongerFatal) {
  StopSignals stop([] {});
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(write(ends[1], "x", 1), -1);  // EPIPE instead of death
  close(ends[1]);
}

}  // namespace
}  // namespace monitor
