// Tessel's start-up, loop pass, byte handling and tick, on a real surface with fake devices.
#include "tessel/tessel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "tests/support/fakes.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

using testing::FakeDisplayHost;
using testing::FakeLink;
using testing::FakeSettings;
using testing::FakeTicker;

// A text row as shown, trailing blanks dropped.
std::string RowShown(const DisplaySurface& s, int row) {
  const std::string text = testing::RowText(s, row, 1, kTextColumns);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool ScreenBlank(const DisplaySurface& s) {
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      if (s.Pixel(x, y) != 0) return false;
  return true;
}

class TesselTest : public ::testing::Test {
 protected:
  // Queues the bytes and runs loop passes until the queue is empty.
  void Receive(std::string_view bytes) {
    link.Receive(bytes);
    while (link.BytesWaiting() > 0)
      ASSERT_EQ(RunTesselPass(tessel), PassOutcome::kBusy);
  }
  void Tick() {
    ticker.pending = true;
    EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kBusy);
  }
  void Start() { StartTessel(tessel); }

  FakeDisplayHost host;
  DisplaySurface surface{host};
  FakeSettings settings;
  FakeLink link;
  FakeTicker ticker;
  Tessel tessel{{surface, settings, link, ticker}};
};

TEST_F(TesselTest, StartUpDrawsTheSplashSetsThePaletteAndSendsClearStatusOnce) {
  Start();
  EXPECT_EQ(host.consoleClears, 1);  // ClearScreen came before OpenDisplay
  EXPECT_TRUE(host.open);

  const std::vector<std::pair<int, std::string>> splash = {
      {1, ""},
      {2, "Tessel for older computers"},
      {3, ""},
      {5, ""},
      {6, "Edit Z3815A.SET for COM Port and Update Rate"},
      {7, "before starting program for the first time."},
      {8, ""},
      {9, "Press ESC to quit..."},
      {10, ""},
  };
  for (const auto& [row, text] : splash)
    EXPECT_EQ(RowShown(surface, row), text) << "row " << row;
  EXPECT_FALSE(RowShown(surface, 4).empty());
  for (int row : {2, 4, 6, 9}) {
    EXPECT_EQ(testing::CellInkColour(surface, row, 1), 1) << "row " << row;
    EXPECT_EQ(testing::CellBackground(surface, row, 1), 0) << "row " << row;
  }
  EXPECT_EQ(surface.CursorRow(), 11);
  EXPECT_EQ(surface.CursorColumn(), 1);

  EXPECT_EQ(surface.PaletteEntry(0), (PaletteLevels{63, 63, 56}));
  EXPECT_EQ(surface.PaletteEntry(15), (PaletteLevels{32, 32, 0}));
  EXPECT_EQ(surface.PaletteEntry(1), (PaletteLevels{0, 0, 42}));
  EXPECT_EQ(surface.TextColour(), 15);

  EXPECT_EQ(settings.readWithCount, 3);
  EXPECT_EQ(link.openedWith, (std::pair<std::string, std::string>{"1", "9600"}));
  EXPECT_EQ(ticker.startedWith, 10);
  EXPECT_EQ(ticker.startCount, 1);
  EXPECT_EQ(link.events, (std::vector<std::string>{"open", "send *CLS"}));
  EXPECT_TRUE(tessel.firstTick);
}

TEST_F(TesselTest, PollIntervalRoundsHalfToEven) {
  for (const auto& [rate, seconds] : std::vector<std::pair<float, int>>{{2.5f, 2}, {3.5f, 4}}) {
    FakeDisplayHost h;
    DisplaySurface screen{h};
    FakeTicker t;
    FakeLink l;
    FakeSettings s({"1", "9600", rate, ""});
    Tessel other{{screen, s, l, t}};
    StartTessel(other);
    EXPECT_EQ(t.startedWith, seconds) << rate;
  }
}

TEST_F(TesselTest, HalfASecondEndsWithIllegalFunctionCallWithNothingSent) {
  settings.settings.updateRate = 0.5f;
  try {
    Start();
    FAIL() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), message::kIllegalFunctionCall);
  }
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(ticker.startCount, 0);
  // The link is open at this point; the fatal report closes it.
  CloseTesselFiles(tessel);
  EXPECT_EQ(link.closeCount, 1);
}

TEST_F(TesselTest, SettingsFailureLeavesNoLinkToClose) {
  struct MissingFile : SettingsSource {
    Settings ReadSettings(int) override { throw FatalError(message::kFileNotFound); }
  } missing;
  Tessel failing{{surface, missing, link, ticker}};
  EXPECT_THROW(StartTessel(failing), FatalError);
  CloseTesselFiles(failing);
  EXPECT_EQ(link.closeCount, 0);
  EXPECT_TRUE(link.events.empty());
}

TEST_F(TesselTest, PromptMatchesOnExactlyTheLastSevenBytes) {
  struct Case {
    const char* legend;
    std::string bytes;
    bool atTop;
    std::string row5;  // the prompt is written where the cursor was, line feeds left out
    std::string row1;
  };
  const std::vector<Case> cases = {
      {"the prompt", "scpi > ", true, "scpi >", ""},
      {"a line feed inside", "scpi >\n ", false, "scpi >", ""},
      {"two spaces", "scpi  > ", false, "scpi  >", ""},
      {"a byte before it", "xscpi > ", true, "xscpi >", ""},
      {"no trailing space", "scpi >", false, "scpi >", ""},
      {"the next byte goes to the top", "scpi > x", false, "scpi >", "x"},
  };
  for (const Case& c : cases) {
    FakeDisplayHost h;
    DisplaySurface screen{h};
    FakeLink l;
    Tessel fresh{{screen, settings, l, ticker}};
    screen.OpenDisplay();
    screen.MoveCursor(5, 1);
    l.Receive(c.bytes);
    while (l.BytesWaiting() > 0)
      RunTesselPass(fresh);
    const bool atTop = screen.CursorRow() == 1 && screen.CursorColumn() == 1;
    EXPECT_EQ(atTop, c.atTop) << c.legend;
    EXPECT_EQ(RowShown(screen, 5), c.row5) << c.legend;
    EXPECT_EQ(RowShown(screen, 1), c.row1) << c.legend;
  }
}

TEST_F(TesselTest, LineFeedIsNeverDrawnButCountsInTheTailWindow) {
  surface.OpenDisplay();
  Receive("A\nB");
  EXPECT_EQ(RowShown(surface, 1), "AB");
  EXPECT_EQ(surface.CursorColumn(), 3);
  EXPECT_EQ(tessel.tailWindow, "A\nB");
  Receive("1234567");
  EXPECT_EQ(tessel.tailWindow, "1234567");
}

TEST_F(TesselTest, CarriageReturnLineFeedIsOneLineEnd) {
  surface.OpenDisplay();
  Receive("first\r\nsecond\r\n");
  EXPECT_EQ(RowShown(surface, 1), "first");
  EXPECT_EQ(RowShown(surface, 2), "second");
  EXPECT_EQ(surface.CursorRow(), 3);
  EXPECT_EQ(surface.CursorColumn(), 1);
}

TEST_F(TesselTest, FullEightyCharacterLineLeavesOneBlankRow) {
  surface.OpenDisplay();
  const std::string full(80, '=');
  Receive(full + "\r\nnext\r\n");
  EXPECT_EQ(RowShown(surface, 1), full);
  EXPECT_EQ(RowShown(surface, 2), "");
  EXPECT_EQ(RowShown(surface, 3), "next");
}

TEST_F(TesselTest, ControlBytesReachTheSurface) {
  surface.OpenDisplay();
  Receive("row one\r\n\a");
  EXPECT_EQ(host.bells, 1);
  Receive("\f");  // clears rows 1..29 and homes the cursor
  EXPECT_EQ(RowShown(surface, 1), "");
  Receive("a\tb");
  EXPECT_EQ(RowShown(surface, 1), "a       b");
}

std::string NumberedLines(const char* stem, int first, int last) {
  std::string page;
  for (int i = first; i <= last; ++i)
    page += stem + std::to_string(i) + "\r\n";
  return page;
}

TEST_F(TesselTest, PageLongerThanTheScrollRegionScrollsUntilThePrompt) {
  surface.OpenDisplay();
  surface.MoveCursor(30, 1);
  Receive("bottom row");
  surface.MoveCursor(1, 1);
  Receive(NumberedLines("line ", 1, 35));
  EXPECT_EQ(RowShown(surface, 1), "line 8");
  EXPECT_EQ(RowShown(surface, 28), "line 35");
  EXPECT_EQ(RowShown(surface, 29), "");
  EXPECT_EQ(RowShown(surface, 30), "bottom row");
  Receive("scpi > ");
  EXPECT_EQ(RowShown(surface, 29), "scpi >");
  EXPECT_EQ(surface.CursorRow(), 1);
  EXPECT_EQ(surface.CursorColumn(), 1);
}

TEST_F(TesselTest, FirstTickClearsOnceAndEveryTickQueriesAndHomesTheCursor) {
  Start();
  Receive("*CLS\r\n");  // before the first prompt: under the splash
  EXPECT_EQ(RowShown(surface, 11), "*CLS");
  Receive("scpi > ");
  EXPECT_EQ(RowShown(surface, 12), "scpi >");
  EXPECT_EQ(surface.CursorRow(), 1);

  Tick();
  EXPECT_TRUE(ScreenBlank(surface));
  EXPECT_FALSE(tessel.firstTick);
  Receive(":SYST:STAT?\r\n" + NumberedLines("0123456789 old ", 1, 5) + "scpi > ");

  Tick();
  EXPECT_EQ(RowShown(surface, 1), ":SYST:STAT?");  // not cleared
  EXPECT_EQ(surface.CursorRow(), 1);
  EXPECT_EQ(surface.CursorColumn(), 1);
  Receive(":SYST:STAT?\r\n" + NumberedLines("new ", 1, 3) + "scpi > ");
  // Nothing of the longer page before stays, beside or below the shorter one.
  EXPECT_EQ(RowShown(surface, 2), "new 1");
  EXPECT_EQ(RowShown(surface, 4), "new 3");
  EXPECT_EQ(RowShown(surface, 5), "scpi >");
  EXPECT_EQ(RowShown(surface, 6), "");
  EXPECT_EQ(RowShown(surface, 7), "");

  EXPECT_EQ(link.sent, (std::vector<std::string>{"*CLS", ":SYST:STAT?", ":SYST:STAT?"}));
}

// The receiver's answer to the status query: echo, the page's lines, the prompt.
std::string Answer(const std::vector<std::string>& lines) {
  std::string bytes = ":SYST:STAT?\r\n";
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes + "scpi > ";
}

std::vector<std::string> Lines(const char* stem, int count, std::size_t width) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    std::string line = stem + std::to_string(i) + " ";
    while (line.size() < width)
      line += static_cast<char>('a' + line.size() % 26);
    lines.push_back(line.substr(0, width));
  }
  return lines;
}

// Whatever page came before, the screen ends up exactly as the last page alone gives it on a
// cleared screen: every pixel, and the cursor at the top-left corner.
TEST_F(TesselTest, EachPageLeavesExactlyItselfOnTheScreen) {
  struct Case {
    const char* legend;
    std::string first;
    std::string second;
  };
  const std::string full(80, '=');
  const std::vector<Case> cases = {
      {"wide lines, then narrow ones", Answer(Lines("wide ", 24, 79)),
       Answer(Lines("narrow ", 24, 12))},
      {"many lines, then few", Answer(Lines("line ", 26, 40)), Answer(Lines("few ", 3, 40))},
      {"few lines, then many", Answer(Lines("few ", 3, 60)), Answer(Lines("many ", 26, 30))},
      {"a full 80-character line over older text: its blank row is blank",
       Answer(Lines("old ", 10, 70)), Answer({"top", full, "after the full line", full, full})},
      {"a page longer than the screen, then a short one", Answer(Lines("long ", 40, 50)),
       Answer(Lines("short ", 5, 20))},
      {"a short page, then one longer than the screen", Answer(Lines("short ", 5, 78)),
       Answer(Lines("long ", 34, 25))},
      {"tabs and a line wrapping past column 80", Answer(Lines("plain ", 8, 79)),
       Answer({"a\tb\tc", std::string(100, 'w'), "\tindented"})},
      {"the prompt in the middle of a row", Answer(Lines("old ", 6, 79)),
       ":SYST:STAT?\r\nfirst\r\nthe prompt follows scpi > "},
      {"empty lines", Answer(Lines("text ", 6, 79)), Answer({"", "", "x", ""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    FakeDisplayHost h1, h2;
    DisplaySurface both{h1}, alone{h2};
    FakeLink l1, l2;
    FakeTicker t1, t2;
    Tessel afterAnother{{both, settings, l1, t1}};
    Tessel onItsOwn{{alone, settings, l2, t2}};
    auto feed = [](Tessel& t, FakeTicker& tk, FakeLink& l, std::string_view bytes) {
      tk.pending = true;
      RunTesselPass(t);
      l.Receive(bytes);
      while (l.BytesWaiting() > 0)
        RunTesselPass(t);
    };
    StartTessel(afterAnother);
    StartTessel(onItsOwn);
    feed(afterAnother, t1, l1, c.first);
    feed(afterAnother, t1, l1, c.second);
    feed(onItsOwn, t2, l2, c.second);
    for (int row = 1; row <= kTextRows; ++row)
      EXPECT_EQ(RowShown(both, row), RowShown(alone, row)) << "row " << row;
    EXPECT_EQ(0, std::memcmp(both.Pixels(), alone.Pixels(), kScreenWidth * kScreenHeight));
    EXPECT_EQ(both.CursorRow(), 1);
    EXPECT_EQ(both.CursorColumn(), 1);
    EXPECT_EQ(both.TextColour(), 15);
  }
}

// A line end blanks only the rest of its own row; the rows below keep the older page until the
// new one reaches them or its prompt comes, so nothing flickers while a page arrives. The cursor
// and text colour are what the line end alone gives.
TEST_F(TesselTest, APageIsWrittenOverTheOneBeforeAsItArrives) {
  Start();
  Tick();
  Receive(Answer(Lines("older ", 5, 60)));
  Tick();
  Receive(":SYST:STAT?\r\nnew");
  EXPECT_EQ(RowShown(surface, 2), "new" + Lines("older ", 1, 60)[0].substr(3));
  Receive("\r");
  EXPECT_EQ(RowShown(surface, 2), "new");
  EXPECT_EQ(RowShown(surface, 3), Lines("older ", 2, 60)[1]);
  EXPECT_EQ(surface.CursorRow(), 3);
  EXPECT_EQ(surface.CursorColumn(), 1);
  EXPECT_EQ(surface.TextColour(), 15);

  // In the line-full state the carriage return still ends two lines.
  Receive(std::string(80, '=') + "\r");
  EXPECT_EQ(surface.CursorRow(), 5);
  EXPECT_EQ(surface.CursorColumn(), 1);
  EXPECT_EQ(RowShown(surface, 4), "");
  EXPECT_EQ(RowShown(surface, 5), Lines("older ", 4, 60)[3]);
}

TEST_F(TesselTest, TickInTheMiddleOfAPageSendsTheRestToTheTop) {
  Start();
  Tick();
  Receive("one\r\ntwo\r\n");
  link.Receive("three");
  ticker.pending = true;
  RunTesselPass(tessel);  // the tick runs before the byte of this pass is written
  Receive("");
  EXPECT_EQ(RowShown(surface, 1), "three");
  EXPECT_EQ(RowShown(surface, 2), "two");
}

TEST_F(TesselTest, PassTakesEveryByteBeforeTheKeyboard) {
  Start();
  link.Receive("AB");
  host.keys = {"x", std::string(kEscapeKey)};
  EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kBusy);
  EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kBusy);
  EXPECT_EQ(host.keys.size(), 2u);                       // no key read while bytes were waiting
  EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kBusy);  // "x" is dropped
  EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kEscape);
  EXPECT_EQ(RunTesselPass(tessel), PassOutcome::kIdle);
}

TEST_F(TesselTest, EndClosesTheLinkAndTheDisplayAndSendsNothing) {
  Start();
  EndTessel(tessel);
  EXPECT_EQ(link.events, (std::vector<std::string>{"open", "send *CLS", "close"}));
  EXPECT_FALSE(host.open);
  EXPECT_EQ(host.closeCount, 1);
  EXPECT_TRUE(host.closedWithConsoleClear);
}

// The stale-page label: t a tick, b a byte, l the port lost, r the port back, each with the loop
// pass it causes; after each step what row 30 says at its right end.
struct StaleLabelRig {
  StaleLabelRig() { StartTessel(tessel); }
  void Step(char step) {
    switch (step) {
      case 't':
        ticker.pending = true;
        break;
      case 'b':
        link.Receive("x");
        break;
      case 'l':
        link.present = false;
        break;
      case 'r':
        link.present = true;
        break;
    }
    RunTesselPass(tessel);
  }
  // P "PORT LOST", N "NO REPLY" (right-aligned, in 12), - nothing there.
  char Shown() const {
    const std::string text = testing::RowText(surface, 30, 72, 9);
    const int ink = testing::CellInkColour(surface, 30, 73);
    if (text == "PORT LOST" && ink == 12) return 'P';
    if (text == " NO REPLY" && ink == 12) return 'N';
    if (RowShown(surface, 30).empty()) return '-';
    return '?';
  }

  FakeDisplayHost host;
  DisplaySurface surface{host};
  FakeSettings settings;
  FakeLink link;
  FakeTicker ticker;
  Tessel tessel{{surface, settings, link, ticker}};
};

TEST(StaleLabelTest, FollowsTicksBytesAndThePort) {
  struct Case {
    const char* legend;
    std::string steps;
    std::string shown;  // after each step
  };
  const std::vector<Case> cases = {
      {"a silent receiver: NO REPLY at the third tick", "ttt", "--N"},
      {"the next byte ends it", "tttbt", "--N--"},
      {"a byte between ticks starts the count again", "ttbttt", "-----N"},
      {"a port lost during the splash stays said after the first tick's clear", "ltr", "PP-"},
      {"back after three silent ticks: NO REPLY until a byte", "tlttrb", "-PPPN-"},
      {"losing the port wins over NO REPLY", "tttlr", "--NPN"},
      {"bytes still queued do not end PORT LOST", "tlb", "-PP"},
  };
  for (const Case& c : cases) {
    StaleLabelRig rig;
    std::string shown;
    for (char step : c.steps) {
      rig.Step(step);
      shown += rig.Shown();
    }
    EXPECT_EQ(shown, c.shown) << c.legend;
  }
}

// Pages with a full 80-character line (the cursor then stands at column 81) and more lines than
// the scroll region holds, received once plainly and once with the port lost and back around
// every byte: rows 1 to 29, the cursor and the colour come out exactly the same.
TEST(StaleLabelTest, LabelNeverDisturbsThePage) {
  std::vector<std::string> lines = Lines("line ", 31, 40);
  lines[3] = std::string(80, '#');
  const std::string page = Answer(lines) + Answer(Lines("short ", 4, 70));
  StaleLabelRig plain;
  StaleLabelRig disturbed;
  for (StaleLabelRig* rig : {&plain, &disturbed}) {
    rig->Step('t');
    for (char byte : page) {
      rig->link.Receive(std::string_view(&byte, 1));
      RunTesselPass(rig->tessel);
      if (rig == &disturbed) {
        rig->Step('l');
        rig->Step('r');
      }
    }
  }
  disturbed.Step('l');
  ASSERT_EQ(disturbed.Shown(), 'P');
  int differing = 0;
  for (int y = 0; y < kScrollRegionLastRow * kCellHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      differing += plain.surface.Pixel(x, y) != disturbed.surface.Pixel(x, y);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(plain.surface.CursorRow(), disturbed.surface.CursorRow());
  EXPECT_EQ(plain.surface.CursorColumn(), disturbed.surface.CursorColumn());
  EXPECT_EQ(plain.surface.TextColour(), disturbed.surface.TextColour());
}

}  // namespace
}  // namespace monitor
