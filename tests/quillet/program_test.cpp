// Quillet's start-up sequence, the order of one main loop pass, the gathering of received bytes
// into lines and the two ways out, on fake devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

using testing::FakeDisplayHost;
using testing::FakeLink;
using testing::FakeSettings;
using testing::FakeTicker;
using testing::MemoryLogSink;

constexpr std::string_view kF2 = ":PTIM:TCOD:FORM F2";
constexpr std::string_view kFirstQuery = ":DIAG:ROSC:EFC:ABS?";

// Puts the tick's start among the link's events, so their order shows.
class RecordingTicker : public FakeTicker {
 public:
  explicit RecordingTicker(std::vector<std::string>& events) : events_(events) {}
  void Start(int intervalSeconds) override {
    FakeTicker::Start(intervalSeconds);
    events_.push_back("start " + std::to_string(intervalSeconds));
  }

 private:
  std::vector<std::string>& events_;
};

// What the screen and the link looked like when the settings were read.
class SnapshotSettings : public FakeSettings {
 public:
  SnapshotSettings(const DisplaySurface& surface, const FakeLink& link)
      : surface_(surface), link_(link) {}
  Settings ReadSettings(int itemCount) override {
    panelRowAtRead = testing::RowText(surface_, 23, 1, 20);
    creamAtRead = surface_.PaletteEntry(0);
    linkEventsAtRead = link_.events.size();
    return FakeSettings::ReadSettings(itemCount);
  }

  std::string panelRowAtRead;
  PaletteLevels creamAtRead;
  std::size_t linkEventsAtRead = 99;

 private:
  const DisplaySurface& surface_;
  const FakeLink& link_;
};

class FailingLogSink : public MemoryLogSink {
 public:
  void Open() override { throw FatalError(message::kPermissionDenied); }
};

struct Rig {
  explicit Rig(std::string diagnosticFlag = "0", float updateRate = 10.0f) {
    settings.settings = {"1", "9600", updateRate, std::move(diagnosticFlag)};
  }
  FakeDisplayHost host;
  DisplaySurface surface{host};
  FakeLink link;
  RecordingTicker ticker{link.events};
  SnapshotSettings settings{surface, link};
  MemoryLogSink sink;
  Quillet q{{surface, settings, link, ticker, sink}};
};

TEST(StartQuilletTest, RunsEveryStepInOrder) {
  Rig r("1");  // diagnostic mode asked for: the start-up panel shows all the same
  StartQuillet(r.q);

  EXPECT_EQ(r.host.consoleClears, 1);  // the clear before the surface is open
  EXPECT_EQ(r.host.openCount, 1);
  EXPECT_EQ(r.settings.readWithCount, 4);
  // The palette and the panel come before the settings, and nothing has touched the link yet.
  EXPECT_EQ(r.settings.panelRowAtRead, "Program Information:");
  EXPECT_EQ(r.settings.creamAtRead, (PaletteLevels{63, 63, 53}));
  EXPECT_EQ(r.settings.linkEventsAtRead, 0u);

  EXPECT_EQ(r.link.events,
            (std::vector<std::string>{"open", "start 10", "send " + std::string(kF2)}));
  EXPECT_EQ(r.link.openedWith, (std::pair<std::string, std::string>{"1", "9600"}));
  EXPECT_TRUE(r.q.linkOpen);
  EXPECT_EQ(r.q.pollInterval, 10);
  EXPECT_EQ(r.q.pollStep, -1);
  EXPECT_FALSE(r.q.loggingActive);
  EXPECT_TRUE(r.q.log.IsOpen());
  EXPECT_TRUE(r.sink.open);

  EXPECT_EQ(r.surface.PaletteEntry(14), (PaletteLevels{63, 40, 40}));
  EXPECT_EQ(r.surface.PaletteEntry(15), (PaletteLevels{0, 0, 0}));
  EXPECT_EQ(r.surface.PaletteEntry(1), (PaletteLevels{63, 63, 63}));
  // The splash is gone: nothing above the panel.
  for (int row = 1; row <= 22; ++row) {
    EXPECT_EQ(testing::RowText(r.surface, row, 1, 80), std::string(80, ' ')) << "row " << row;
  }
  EXPECT_EQ(r.surface.TextColour(), 15);
}

TEST(StartQuilletTest, TickIntervalOutOfRangeSendsNothing) {
  for (float rate : {0.5f, 86401.0f}) {
    Rig r("0", rate);
    try {
      StartQuillet(r.q);
      ADD_FAILURE() << rate << " was accepted";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.Message(), message::kIllegalFunctionCall) << rate;
    }
    EXPECT_EQ(r.link.events, std::vector<std::string>{"open"}) << rate;
    EXPECT_EQ(r.ticker.startCount, 0) << rate;
    EXPECT_FALSE(r.q.log.IsOpen()) << rate;
  }
}

TEST(StartQuilletTest, RoundsTheIntervalHalfToEven) {
  for (auto [rate, seconds] :
       std::vector<std::pair<float, int>>{{0.51f, 1}, {2.5f, 2}, {3.5f, 4}}) {
    Rig r("0", rate);
    StartQuillet(r.q);
    EXPECT_EQ(r.ticker.startedWith, seconds) << rate;
  }
}

TEST(StartQuilletTest, FailuresLeaveOnlyWhatWasOpenedToClose) {
  {
    Rig r;
    r.settings.failWith = "File not found";
    EXPECT_THROW(StartQuillet(r.q), FatalError);
    EXPECT_FALSE(r.q.linkOpen);
    EXPECT_NO_THROW(CloseQuilletFiles(r.q));
    EXPECT_EQ(r.link.closeCount, 0);
  }
  {
    // The log cannot be created: the tick runs and the set-up command is out by then.
    FakeDisplayHost host;
    DisplaySurface surface{host};
    FakeLink link;
    FakeSettings settings;
    FakeTicker ticker;
    FailingLogSink sink;
    Quillet q{{surface, settings, link, ticker, sink}};
    EXPECT_THROW(StartQuillet(q), FatalError);
    EXPECT_EQ(ticker.startCount, 1);
    EXPECT_EQ(link.sent, std::vector<std::string>{std::string(kF2)});
    CloseQuilletFiles(q);
    CloseQuilletFiles(q);
    EXPECT_EQ(link.closeCount, 1);
  }
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { StartQuillet(r.q); }
  PassOutcome Pass() { return RunQuilletPass(r.q); }
  Rig r;
};

TEST_F(LoopTest, PendingTickRunsBeforeTheNextByte) {
  // The line is an EFC answer only if the tick has advanced pollStep before the CR is handled.
  r.q.lineBuffer = "+0000123";
  r.link.Receive("\r");
  r.ticker.pending = true;
  EXPECT_EQ(Pass(), PassOutcome::kBusy);
  EXPECT_EQ(r.q.pollStep, 0);
  EXPECT_EQ(r.q.efcValue, 123.0);
  EXPECT_EQ(r.link.sent.back(), kFirstQuery);
}

TEST_F(LoopTest, OnePendingFlagRunsOnePoll) {
  r.ticker.pending = true;
  EXPECT_EQ(Pass(), PassOutcome::kBusy);
  EXPECT_EQ(Pass(), PassOutcome::kIdle);
  EXPECT_EQ(r.link.sent.size(), 3u);  // the set-up command, "*CLS" and one query
}

TEST_F(LoopTest, ReadsKeysOnlyWhenNoByteWaits) {
  r.link.Receive("AB");
  r.host.keys = {"x", "\x1b"};
  EXPECT_EQ(Pass(), PassOutcome::kBusy);
  EXPECT_EQ(Pass(), PassOutcome::kBusy);
  EXPECT_EQ(r.host.keys.size(), 2u);  // both bytes taken, no key read
  EXPECT_EQ(r.q.lineBuffer, "AB");
  EXPECT_EQ(Pass(), PassOutcome::kBusy);  // "x" dropped: ESC waits one pass
  EXPECT_EQ(Pass(), PassOutcome::kEscape);
}

TEST_F(LoopTest, KeysOtherThanEscapeAreDropped) {
  // Function and cursor keys may come as two-character codes, one of them beginning with ESC.
  r.host.keys = {std::string("\0;", 2), "\x1b[", "a"};
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(Pass(), PassOutcome::kBusy);
  EXPECT_EQ(Pass(), PassOutcome::kIdle);
}

struct GatherCase {
  const char* legend;
  std::string bytes;
  std::string lineBuffer;
};

TEST_F(LoopTest, GathersPrintableBytesIntoTheLastTwentySeven) {
  std::string controls;
  for (int c = 0; c < 32; ++c)
    if (c != 13) controls.push_back(static_cast<char>(c));
  const std::vector<GatherCase> cases = {
      {"28 bytes keep the last 27", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01", "BCDEFGHIJKLMNOPQRSTUVWXYZ01"},
      {"27 bytes are all kept", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
      {"line feed neither enters nor ends", "A\nB", "AB"},
      {"127..255 are kept", "\x7f\x80\xfe\xff", "\x7f\x80\xfe\xff"},
      {"0..31 but 13 are dropped", "a" + controls + "b", "ab"},
  };
  for (const GatherCase& c : cases) {
    r.q.lineBuffer.clear();
    for (char b : c.bytes)
      HandleReceivedByte(r.q, static_cast<std::uint8_t>(b));
    EXPECT_EQ(r.q.lineBuffer, c.lineBuffer) << c.legend;
  }
}

TEST_F(LoopTest, CarriageReturnHandsTheLineToParseReply) {
  // Under the time-code step ParseReply keeps characters 3..14 of the line it is given.
  const auto feed = [&](std::string_view bytes) {
    for (char b : bytes)
      HandleReceivedByte(r.q, static_cast<std::uint8_t>(b));
  };
  r.q.pollStep = 4;
  feed("T2\n202401021234");
  EXPECT_EQ(r.q.timeCode, "");  // no CR yet: no line
  feed("\r");
  EXPECT_EQ(r.q.timeCode, "202401021234");
  EXPECT_EQ(r.q.lineBuffer, "");
  feed("\r");  // a second CR gives ParseReply an empty line
  EXPECT_EQ(r.q.timeCode, "");
}

TEST(LoopBeforeFirstTickTest, LinesReachParseReplyWithNoStep) {
  // In diagnostic mode ParseReply echoes every line; before the first tick on row 23.
  Rig r("1");
  StartQuillet(r.q);
  r.link.Receive("T2202401021234\r\n");
  while (RunQuilletPass(r.q) == PassOutcome::kBusy) {
  }
  EXPECT_EQ(r.q.pollStep, -1);
  EXPECT_EQ(r.q.timeCode, "");  // not taken as a time code
  EXPECT_EQ(testing::RowText(r.surface, 23, 59, 14), "T2202401021234");
}

TEST(EndQuilletTest, ClosesLinkAndLogAndGivesTheScreenBack) {
  Rig r;
  StartQuillet(r.q);
  EndQuillet(r.q);
  EXPECT_EQ(r.link.closeCount, 1);
  EXPECT_FALSE(r.q.linkOpen);
  EXPECT_EQ(r.sink.Contents(), "UTC,EFC,PPS\r\n");
  EXPECT_EQ(r.sink.closeCount, 1);
  EXPECT_EQ(r.host.closeCount, 1);
  EXPECT_TRUE(r.host.closedWithConsoleClear);
  // The fatal error report may still run after a failure in the ending; nothing closes twice.
  CloseQuilletFiles(r.q);
  EXPECT_EQ(r.link.closeCount, 1);
  EXPECT_EQ(r.sink.closeCount, 1);
}

TEST(CloseQuilletFilesTest, WritesTheLogOutAndSwallowsASecondFailure) {
  class FailingWriteSink : public MemoryLogSink {
   public:
    void Write(std::string_view) override { throw FatalError(message::kDiskFull); }
  };
  FakeDisplayHost host;
  DisplaySurface surface{host};
  FakeLink link;
  FakeSettings settings;
  FakeTicker ticker;
  FailingWriteSink sink;
  Quillet q{{surface, settings, link, ticker, sink}};
  StartQuillet(q);
  EXPECT_NO_THROW(CloseQuilletFiles(q));
  EXPECT_EQ(link.closeCount, 1);
  EXPECT_FALSE(q.log.IsOpen());
  EXPECT_TRUE(surface.IsOpen());  // the report gives the display back, not this
}

}  // namespace
}  // namespace monitor
