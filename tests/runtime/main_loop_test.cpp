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
#include "runtime/stop_signals.h"

namespace monitor {
namespace {

class RecordingHost : public LoopHost {
 public:
  explicit RecordingHost(std::vector<std::string>& events) : events_(events) {}
  void Wake() override { events_.push_back("wake"); }
  void Idle() override { events_.push_back("idle"); }
  void AfterBusyPass() override { events_.push_back("busy"); }

 private:
  std::vector<std::string>& events_;
};

struct ScriptedLoop {
  std::vector<std::string> events;
  RecordingHost host{events};
  std::deque<PassOutcome> script;
  std::function<void()> onPass;

  PassOutcome Pass() {
    events.push_back("pass");
    if (onPass) onPass();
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
  EXPECT_EQ(loop.script.size(), 1u);
}

TEST(RunMainLoop, StopSignalEndsItBeforeTheNextPass) {
  std::atomic<bool> woken{false};
  StopSignals stop([&] { woken = true; });
  ScriptedLoop loop;
  loop.script.assign(10, PassOutcome::kIdle);
  loop.onPass = [&] {
    if (loop.events.size() != 5) return;  // the third pass
    kill(getpid(), SIGTERM);
    // The watcher sets the flag before it wakes the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!woken && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  RunMainLoop([&] { return loop.Pass(); }, loop.host, stop);
  EXPECT_TRUE(stop.Requested());
  EXPECT_EQ(loop.events,
            (std::vector<std::string>{"pass", "idle", "pass", "idle", "pass", "idle"}));
}

}  // namespace
}  // namespace monitor
