// A program's run on fake devices: the exit status of each way out (ESC, a stop signal at each
// moment of start-up and in the loop, a failure with and without detail), what is closed, and the
// report's two lines on standard output and standard error.
#include "runtime/monitor_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "runtime/poll_interval.h"
#include "runtime/stop_signals.h"
#include "tests/support/fakes.h"
#include "tests/support/output_capture.h"

namespace monitor {
namespace {

using testing::FakeLink;
using testing::FakeMonitorHost;
using testing::FakeSettings;
using testing::FakeTicker;

// Sends a stop signal to this process and returns once the watcher has taken it.
void StopNow(const StopSignals& stop) {
  kill(getpid(), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop.Requested() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(stop.Requested());
}

struct Rig {
  Rig() : stop([] {}) {}
  FakeMonitorHost host;
  struct Settings : FakeSettings {
    std::function<void()> during;
    monitor::Settings ReadSettings(int itemCount) override {
      if (during) during();
      return FakeSettings::ReadSettings(itemCount);
    }
  } settings;
  struct Link : FakeLink {
    std::function<void()> onOpen;
    void OpenLink(std::string_view comPort, std::string_view baudRate) override {
      if (onOpen) onOpen();
      FakeLink::OpenLink(comPort, baudRate);
    }
  } link;
  FakeTicker ticker;
  StopSignals stop;
  std::function<PassOutcome()> pass = [] { return PassOutcome::kEscape; };
  std::vector<std::string> events;
};

// Start-up as both programs begin it: the display, the settings, the link.
class ScriptedProgram : public MonitorProgram {
 public:
  ScriptedProgram(MonitorDevices& devices, Rig& rig) : d_(devices), rig_(rig) {}
  void Start() override {
    d_.surface.OpenDisplay();
    rig_.events.push_back("display");
    Settings settings = d_.settingsSource.ReadSettings(3);
    rig_.events.push_back("settings");
    d_.link.OpenLink(settings.comPort, settings.baudRate);
    rig_.events.push_back("link");
  }
  PassOutcome Pass() override { return rig_.pass(); }
  void End() override {
    rig_.events.push_back("end");
    d_.link.CloseLink();
    d_.surface.CloseDisplay();
  }
  void CloseOpenFiles() override {
    rig_.events.push_back("close files");
    d_.link.CloseLink();
  }

 private:
  MonitorDevices& d_;
  Rig& rig_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunOn(Rig& rig) {
  testing::OutputCapture out(STDOUT_FILENO);
  testing::OutputCapture err(STDERR_FILENO);
  Outcome outcome;
  outcome.status = RunProgram(
      "Tessel",
      [&rig](MonitorDevices& devices) { return std::make_unique<ScriptedProgram>(devices, rig); },
      {rig.host, rig.settings, rig.link, rig.ticker, rig.stop});
  outcome.err = err.Take();
  outcome.out = out.Take();
  return outcome;
}

TEST(RunProgram, ExitStatusAndEndingOfEachWayOut) {
  using Events = std::vector<std::string>;
  struct Case {
    const char* legend;
    std::function<void(Rig&)> arrange;
    int status;
    Events events;
    std::string reportStart;  // "" for no report
    std::string detailLine;
  } cases[] = {
      {"ESC", [](Rig&) {}, 0, {"display", "settings", "link", "end"}, "", ""},
      {"a stop signal in the loop",
       [](Rig& r) {
         r.pass = [&r] {
           StopNow(r.stop);
           return PassOutcome::kIdle;
         };
       },
       0,
       {"display", "settings", "link", "end"},
       "",
       ""},
      {"a stop signal before start-up: no window",
       [](Rig& r) { StopNow(r.stop); },
       0,
       {"close files"},
       "",
       ""},
      {"a stop signal while the settings are read: no port opened",
       [](Rig& r) { r.settings.during = [&r] { StopNow(r.stop); }; },
       0,
       {"display", "close files"},
       "",
       ""},
      {"a failure with a detail",
       [](Rig& r) {
         r.settings.failWith = "File not found";
         r.settings.failDetail = "Z3815A.SET: No such file or directory";
       },
       1,
       {"display", "close files"},
       "\nFile not found in module Tessel   at address ",
       "tessel: Z3815A.SET: No such file or directory\n"},
      {"a settings value: the detail says where it stands",
       [](Rig& r) {
         r.settings.settings.itemLines = {1, 2, 3, 0};
         r.link.onOpen = [] {
           throw SettingsValueError(message::kBadFileName, SettingsItem::kComPort,
                                    "port \"3\" is not 1 or 2");
         };
       },
       1,
       {"display", "settings", "close files"},
       "\nBad file name in module Tessel   at address ",
       "tessel: Z3815A.SET, line 1: port \"3\" is not 1 or 2\n"},
      {"an update rate that is no number: named as written, not as its value 0",
       [](Rig& r) {
         r.settings.settings = {"1", "9600", 0.0f, "", {1, 2, 3, 0}, "abc", false};
         r.link.onOpen = [] { PollIntervalSeconds(0.0f); };
       },
       1,
       {"display", "settings", "close files"},
       "\nIllegal function call in module Tessel   at address ",
       "tessel: Z3815A.SET, line 3: update rate \"abc\" is not a number; it must be 1 to 86400 "
       "seconds\n"},
      {"a failure in the loop",
       [](Rig& r) { r.pass = []() -> PassOutcome { throw FatalError(message::kDeviceIoError); }; },
       1,
       {"display", "settings", "link", "close files"},
       "\nDevice I/O error in module Tessel   at address ",
       ""},
      {"an internal error",
       [](Rig& r) { r.pass = []() -> PassOutcome { throw std::out_of_range("vector index 9"); }; },
       1,
       {"display", "settings", "link", "close files"},
       "\nInternal error in module Tessel   at address ",
       "tessel: vector index 9\n"},
      {"out of memory",
       [](Rig& r) { r.pass = []() -> PassOutcome { throw std::bad_alloc(); }; },
       1,
       {"display", "settings", "link", "close files"},
       "\nOut of memory in module Tessel   at address ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    c.arrange(rig);
    const Outcome outcome = RunOn(rig);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(rig.events, c.events);
    EXPECT_FALSE(rig.link.open) << "the link is closed on every way out";
    EXPECT_FALSE(rig.host.display.open) << "the display is given back on every way out";
    if (c.reportStart.empty()) {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_EQ(outcome.out.rfind(c.reportStart, 0), 0u) << outcome.out;
      EXPECT_FALSE(rig.host.display.closedWithConsoleClear) << "the report stays readable";
    }
    EXPECT_EQ(outcome.err, c.detailLine);
  }
}

// While the window opens, the program may wait on a display server that does not answer; a stop
// signal then ends it at once, from the signal watcher: nothing is open yet to be closed.
TEST(RunProgram, AStopSignalWhileTheWindowOpensEndsTheProgramAtOnce) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Rig rig;  // its signal watcher runs in this process
    rig.host.onOpen = [] {
      kill(getpid(), SIGTERM);
      // A display server that does not answer for long.
      std::this_thread::sleep_for(std::chrono::seconds(10));
    };
    RunOn(rig);
    _exit(3);  // the run came back: the stop did not end it at once
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host whose opening is bounded and changes the terminal (raw mode) must give it back: a stop
// while it opens is a request, and the run then ends as ESC ends it, the display closed.
TEST(RunProgram, AStopSignalWhileTheTerminalOpensEndsTheRunWithTheDisplayClosed) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Rig rig;
    rig.host.openMayHang = false;
    rig.host.onOpen = [&rig] { StopNow(rig.stop); };
    const Outcome outcome = RunOn(rig);
    const bool givenBack = rig.host.display.openCount == 1 && !rig.host.display.open;
    _exit(outcome.status == 0 && givenBack ? 5 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // 0: ended at once by the watcher, the terminal left as it was; 3: not closed.
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace monitor
