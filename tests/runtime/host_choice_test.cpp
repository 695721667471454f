// The host choice: the first host while it opens, the fallback only after "no graphical display",
// and every call (wakes from other threads included) going to the host that opened.
#include "runtime/host_choice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace monitor {
namespace {

// Recording fakes stand in for the window and the terminal, and each test compares the exact
// sequence of calls that HostChoice makes on them. Both hosts of a test append to one shared log,
// so the order between the hosts is checked as well as the order within each. The window's onOpen
// hook decides how its opening goes: it returns, throws NoGraphicalDisplay or throws another
// FatalError. The log must outlive the choice, since the hosts and the fallback lambda hold
// references to it.
struct Calls {
  std::vector<std::string> log;
};

class RecordingHost : public MonitorHost {
 public:
  RecordingHost(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}
  // Left empty on the terminal that the fallback makes, so the terminal's opening succeeds in
  // every case.
  std::function<void()> onOpen;

  void AttachSurface(const DisplaySurface* surface) override {
    Note(surface ? "attach" : "attach none");
  }
  void Open() override {
    // Noted before the hook runs, so an opening that throws still leaves its "open" in the log.
    Note("open");
    if (onOpen) onOpen();
  }
  void Close(bool) override { Note("close"); }
  void ClearConsole() override { Note("clear"); }
  std::string ReadKey() override {
    Note("key");
    return name_;
  }
  void Bell() override { Note("bell"); }
  void Wake() override { Note("wake"); }
  void Idle(LoopClock::time_point) override { Note("idle"); }
  void AfterBusyPass() override { Note("busy"); }

 private:
  void Note(const std::string& what) { calls_.log.push_back(name_ + " " + what); }
  std::string name_;
  Calls& calls_;
};

// Exists only because a DisplaySurface is built on a DisplayHost. It records nothing, so the log
// holds just the calls made through the choice.
struct NoPicture : DisplayHost {
  void Open() override {}
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return ""; }
  void Bell() override {}
};

TEST(HostChoice, TheFallbackTakesOverOnlyFromNoGraphicalDisplay) {
  struct Case {
    const char* legend;
    std::function<void()> windowOpen;  // what the window's Open does
    bool withFallback;
    std::vector<std::string> expected;  // calls after Open, Wake and ReadKey
    bool throwsIllegalFunctionCall;
  } cases[] = {
      {"window opens",
       [] {},
       true,
       {"window attach", "window open", "window wake", "window key"},
       false},
      {"no display, a fallback",
       [] { throw NoGraphicalDisplay("no graphical display"); },
       true,
       {"window attach", "window open", "terminal attach", "terminal open", "terminal wake",
        "terminal key"},
       false},
      {"no display, no fallback",
       [] { throw NoGraphicalDisplay("no graphical display"); },
       false,
       {"window attach", "window open", "window wake", "window key"},
       true},
      {"another failure",
       [] { throw FatalError(message::kIllegalFunctionCall, "cannot draw"); },
       true,
       {"window attach", "window open", "window wake", "window key"},
       true},
  };
  for (const Case& c : cases) {
    Calls calls;
    auto window = std::make_unique<RecordingHost>("window", calls);
    window->onOpen = c.windowOpen;
    HostChoice::Fallback fallback;
    // Without this assignment the std::function stays empty, which is how a case says that there
    // is no fallback.
    if (c.withFallback) {
      fallback = [&calls] { return std::make_unique<RecordingHost>("terminal", calls); };
    }
    HostChoice choice(std::move(window), fallback);
    NoPicture holder;
    DisplaySurface surface(holder);
    // Attached before Open, while only the window exists. When the terminal takes over, the choice
    // has to hand the surface on, hence "terminal attach" ahead of "terminal open".
    choice.AttachSurface(&surface);
    bool threw = false;
    try {
      choice.Open();
    } catch (const FatalError& error) {
      threw = true;
      EXPECT_EQ(error.Message(), message::kIllegalFunctionCall) << c.legend;
    }
    // Made even after Open has thrown: with no host taking over, both calls must still go to the
    // window.
    choice.Wake();
    choice.ReadKey();
    EXPECT_EQ(threw, c.throwsIllegalFunctionCall) << c.legend;
    EXPECT_EQ(calls.log, c.expected) << c.legend;
  }
}

// A console clear asked for before the opening reaches the window's console once it has opened
// (or failed for good), and never the terminal that takes over: its screen is the user's.
TEST(HostChoice, AConsoleClearBeforeOpeningGoesOnlyToTheWindowsConsole) {
  struct Case {
    const char* legend;
    std::function<void()> windowOpen;
    std::vector<std::string> expected;
  } cases[] = {
      {"window opens", [] {}, {"window open", "window clear"}},
      {"the terminal takes over",
       [] { throw NoGraphicalDisplay("no graphical display"); },
       {"window open", "terminal attach none", "terminal open"}},
      {"another failure",
       [] { throw FatalError(message::kIllegalFunctionCall, "cannot draw"); },
       {"window open", "window clear"}},
  };
  for (const Case& c : cases) {
    Calls calls;
    auto window = std::make_unique<RecordingHost>("window", calls);
    window->onOpen = c.windowOpen;
    HostChoice choice(std::move(window),
                      [&calls] { return std::make_unique<RecordingHost>("terminal", calls); });
    choice.ClearConsole();
    EXPECT_TRUE(calls.log.empty()) << c.legend << ": the clear waits for the opening";
    try {
      choice.Open();
    } catch (const FatalError&) {
    }
    // No surface was attached here, so the terminal is given a null one: "attach none". In the
    // last case Open throws, yet the held clear has already reached the window.
    EXPECT_EQ(calls.log, c.expected) << c.legend;
  }
}

TEST(HostChoice, ReopeningKeepsTheHostThatTookOver) {
  Calls calls;
  auto window = std::make_unique<RecordingHost>("window", calls);
  // The hook throws at every opening, so a second try at the window would show up as another
  // "window open".
  window->onOpen = [] { throw NoGraphicalDisplay("no graphical display"); };
  HostChoice choice(std::move(window),
                    [&calls] { return std::make_unique<RecordingHost>("terminal", calls); });
  choice.Open();
  choice.Close(true);
  // Drops the first opening and the close. The exact match below then also rules out a second
  // attach to the terminal.
  calls.log.clear();
  choice.Open();
  EXPECT_EQ(calls.log, std::vector<std::string>{"terminal open"});
}

}  // namespace
}  // namespace monitor
