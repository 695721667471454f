// The main loop: which host call follows which pass, and the two ways it ends.
#include "runtime/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host/loop_host.h"
#include "runtime/loop_deadlines.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"

namespace monitor {
namespace {

// Fake hosts and scripted passes drive RunMainLoop, and the tests compare what the loop did
// between passes. In the first two tests the passes and the host calls go into one event list, so
// their interleaving is visible: "busy" follows a busy pass and "idle" an idle one. The last test
// uses a fake clock that moves only when its host sleeps, so its schedule is exact and takes no
// real time.
class RecordingHost : public LoopHost {
 public:
  explicit RecordingHost(std::vector<std::string>& events) : events_(events) {}
  void Wake() override { events_.push_back("wake"); }
  void Idle(LoopClock::time_point) override { events_.push_back("idle"); }
  void AfterBusyPass() override { events_.push_back("busy"); }

 private:
  std::vector<std::string>& events_;
};

struct ScriptedLoop {
  std::vector<std::string> events;
  // Holds a reference to the events of this same object, so a copied ScriptedLoop would go on
  // recording into the original's list.
  RecordingHost host{events};
  std::deque<PassOutcome> script;
  std::function<void()> onPass;

  PassOutcome Pass() {
    events.push_back("pass");
    if (onPass) onPass();
    // The script needs an entry for every pass the loop makes; front() on an empty deque is
    // undefined.
    PassOutcome next = script.front();
    script.pop_front();
    return next;
  }
};

TEST(RunMainLoop, SleepsOnlyAfterIdlePassesAndEndsOnEscape) {
  StopSignals stop([] {});
  ScriptedLoop loop;
  loop.script = {PassOutcome::kBusy, PassOutcome::kIdle,   PassOutcome::kBusy, PassOutcome::kBusy,
                 PassOutcome::kIdle, PassOutcome::kEscape, PassOutcome::kBusy};
  RunMainLoop([&] { return loop.Pass(); }, loop.host, stop);
  EXPECT_EQ(loop.events, (std::vector<std::string>{"pass", "busy", "pass", "idle", "pass", "busy",
                                                   "pass", "busy", "pass", "idle", "pass"}));
  // The kBusy after kEscape is still there, so no pass ran after the escape.
  EXPECT_EQ(loop.script.size(), 1u);
}

TEST(RunMainLoop, StopSignalEndsItBeforeTheNextPass) {
  std::atomic<bool> woken{false};
  StopSignals stop([&] { woken = true; });
  ScriptedLoop loop;
  loop.script.assign(10, PassOutcome::kIdle);
  loop.onPass = [&] {
    // Pass() has already logged itself: two events for each of the two earlier passes, plus this
    // "pass", make 5.
    if (loop.events.size() != 5) return;  // the third pass
    kill(getpid(), SIGTERM);
    // The watcher sets the flag before it wakes the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Holding the pass here until the watcher has run makes the outcome repeatable: the third pass
    // still gets its "idle", and the stop is seen before a fourth. The time limit keeps a lost
    // signal from hanging the test.
    while (!woken && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  RunMainLoop([&] { return loop.Pass(); }, loop.host, stop);
  EXPECT_TRUE(stop.Requested());
  EXPECT_EQ(loop.events,
            (std::vector<std::string>{"pass", "idle", "pass", "idle", "pass", "idle"}));
}

// A host whose sleep lasts exactly until the deadline it is given, on a fake clock.
class SleepingHost : public LoopHost {
 public:
  explicit SleepingHost(LoopClock::time_point& now) : now_(now) {}
  void Wake() override {}
  void Idle(LoopClock::time_point deadline) override {
    deadlines.push_back(deadline);
    // An endless sleep leaves the clock alone, so the ticks started in the second pass still count
    // from start.
    if (deadline != kNoDeadline) now_ = deadline;
  }
  void AfterBusyPass() override {}
  std::vector<LoopClock::time_point> deadlines;

 private:
  LoopClock::time_point& now_;
};

TEST(RunMainLoop, SleepsUntilTheEarliestDeadlineAndReachesItBeforeThePass) {
  StopSignals stop([] {});
  const LoopClock::time_point start = LoopClock::time_point{} + std::chrono::hours(1);
  LoopClock::time_point now = start;
  auto clock = [&now] { return now; };
  SleepingHost host(now);
  PeriodicTick tick(clock), slow(clock);
  LoopDeadlines deadlines(clock);
  deadlines.Add(tick);
  deadlines.Add(slow);  // a further deadline joins the same wait
  std::vector<LoopClock::duration> ticks;
  int passes = 0;
  RunMainLoop(
      [&] {
        if (passes++ == 1) {
          tick.Start(2);
          slow.Start(3);
        }
        if (tick.TakePending()) ticks.push_back(now - start);
        // Stored negated, so one list shows both the order of the ticks and which of the two fell
        // due.
        if (slow.TakePending()) ticks.push_back(-(now - start));
        // Passes 3, 4 and 5 run at 2, 3 and 4 s and take one tick each. The fifth escapes without
        // sleeping, which leaves four recorded deadlines.
        return ticks.size() >= 3 ? PassOutcome::kEscape : PassOutcome::kIdle;
      },
      host, stop, deadlines);
  using std::chrono::seconds;
  // Nothing started: a sleep without end; then each sleep ends at the next due tick of either.
  EXPECT_EQ(host.deadlines,
            (std::vector<LoopClock::time_point>{kNoDeadline, start + seconds(2), start + seconds(3),
                                                start + seconds(4)}));
  EXPECT_EQ(ticks, (std::vector<LoopClock::duration>{seconds(2), -seconds(3), seconds(4)}));
}

}  // namespace
}  // namespace monitor
