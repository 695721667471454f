// ParseReply: which lines are taken, the readings they give, the readouts and echo on the screen,
// the log pieces and the chart marks, checked together on one Quillet over fake devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/quillet_rig.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

constexpr std::string_view kHeaderLine = "UTC,EFC,PPS\r\n";

class ReplyTest : public ::testing::Test, protected testing::QuilletRig {
 protected:
  void SetUp() override {
    surface.OpenDisplay();
    q.log.CreateLog();
    q.chartX = 10;
  }

  void Reply(int step, std::string_view line) {
    q.pollStep = step;
    q.lineBuffer = std::string(line);
    ParseReply(q);
  }

  // Everything logged after the header; closes the log.
  std::string Logged() {
    q.log.CloseLog();
    std::string all = sink.Contents();
    EXPECT_EQ(all.substr(0, kHeaderLine.size()), kHeaderLine);
    return all.substr(kHeaderLine.size());
  }

  std::string Text(int row, int column, int count) const {
    return testing::RowText(surface, row, column, count);
  }
  int Ink(int row, int column) const { return testing::CellInkColour(surface, row, column); }

  // The y of every pixel of attribute `attribute` in column x.
  std::vector<int> ColumnPixels(int x, int attribute) const {
    std::vector<int> ys;
    for (int y = 0; y < kScreenHeight; ++y)
      if (surface.Pixel(x, y) == attribute) ys.push_back(y);
    return ys;
  }
};

// Echoes and prompt lines leave every pixel, reading, log byte and the text colour alone, also in
// diagnostic mode and with logging on.
TEST_F(ReplyTest, EchoesAndPromptsAreIgnoredCompletely) {
  struct Case {
    int step;
    const char* line;
  };
  const Case cases[] = {
      {0, ":DIAG:ROSC:EFC:ABS?"},
      {1, ":PTIM:TINT?"},
      {0, "+0012345?"},
      {4, "?"},
      {0, "scpi > "},
      {4, "scpi"},
      {1, "scpi > :PTIM:TINT?"},
  };
  q.settings.diagnosticFlag = "1";
  q.loggingActive = true;
  surface.SetTextColour(3);
  const std::vector<std::uint8_t> before(surface.Pixels(),
                                         surface.Pixels() + kScreenWidth * kScreenHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reply(c.step, c.line);
    EXPECT_EQ(0, std::memcmp(before.data(), surface.Pixels(), before.size()));
    EXPECT_EQ(surface.TextColour(), 3);
    EXPECT_EQ(q.chartX, 10);
    EXPECT_EQ(q.efcValue, 0.0);
    EXPECT_TRUE(q.timeCode.empty());
  }
  EXPECT_EQ(Logged(), "");
}

// Only a lower-case "scpi" start is a prompt: these are answers.
TEST_F(ReplyTest, UpperCaseScpiAndShortScpAreTakenAsReplies) {
  Reply(0, "SCPI > *CLS");
  EXPECT_EQ(q.chartX, 11);
  EXPECT_EQ(Text(21, 60, 15), "EFC:         +0");

  Reply(4, "scp");
  EXPECT_EQ(q.timeCode, "p");
  EXPECT_EQ(Text(22, 29, 13), "  p// : UTC  ");
}

TEST_F(ReplyTest, EmptyLineIsAReply) {
  q.loggingActive = true;
  q.efcValue = 77;
  Reply(0, "");
  EXPECT_EQ(q.efcValue, 0.0);
  EXPECT_EQ(Text(21, 60, 15), "EFC:         +0");

  q.timeCode = "201207041530";
  Reply(4, "");
  EXPECT_EQ(q.timeCode, "");
  EXPECT_EQ(Text(22, 29, 12), "  // : UTC  ");
  EXPECT_EQ(Text(22, 41, 1), " ");  // nothing beyond the shortened readout
  EXPECT_EQ(Logged(), ",,");
}

TEST_F(ReplyTest, EfcReadoutLogAndDot) {
  q.loggingActive = true;
  Reply(0, "+0012345");
  EXPECT_EQ(q.efcValue, 12345.0);
  EXPECT_EQ(Text(21, 60, 15), "EFC:     +12345");
  EXPECT_EQ(Ink(21, 60), 14);
  EXPECT_EQ(Ink(21, 74), 14);
  // EndLine after the field; the trace leaves the cursor alone.
  EXPECT_EQ(surface.CursorRow(), 22);
  EXPECT_EQ(surface.CursorColumn(), 1);
  EXPECT_EQ(surface.TextColour(), 15);
  // 12345 AND 511 = 57; y = 256 - 28.5 = 227.5, even 228.
  EXPECT_EQ(q.chartX, 11);
  EXPECT_EQ(ColumnPixels(11, 14), std::vector<int>{228});
  EXPECT_EQ(Logged(), "+0012345,");
}

TEST_F(ReplyTest, EfcSliceIsTheLastEightCharacters) {
  q.loggingActive = true;
  Reply(0, "EFC -0000512");
  EXPECT_EQ(q.efcValue, -512.0);
  EXPECT_EQ(Text(21, 66, 9), "     -512");
  EXPECT_EQ(Logged(), "-0000512,");
}

// The readout reads the last 10 characters. The stored reading, the dots and the log piece read
// them too when the tenth from the end is a sign, so a full-width negative answer keeps its sign
// everywhere; otherwise they read the last 9, whatever stands in front.
TEST_F(ReplyTest, TimeIntervalForms) {
  struct Case {
    const char* line;
    const char* readout;  // columns 40..55
    double stored;
    const char* logged;
    int y;  // the reading's dot, chartX 10 so the average does not restart
  };
  const Case cases[] = {
      {"-1.234E-08", "1PPS:   -12.3 ns", -1.234E-08, "-1.234E-08\r\n", 140},
      {"+3.5E-09", "1PPS:    +3.5 ns", 3.5E-09, "+3.5E-09\r\n", 124},
      {"+2.50E-09", "1PPS:    +2.5 ns", 2.5E-09, "+2.50E-09\r\n", 126},
      {"+1.234E-08", "1PPS:   +12.3 ns", 1.234E-08, "+1.234E-08\r\n", 116},
      {"TI +7.50E-09", "1PPS:    +7.5 ns", 7.5E-09, "+7.50E-09\r\n", 120},
      {"x+2.50E-09", "1PPS:    +0.0 ns", 2.5E-09, "+2.50E-09\r\n", 126},
      {"11.234E-08", "1PPS:  +112.3 ns", 1.234E-08, "1.234E-08\r\n", 116},
      {"-2.5E-09", "1PPS:    -2.5 ns", -2.5E-09, "-2.5E-09\r\n", 130},
      {"", "1PPS:    +0.0 ns", 0.0, "\r\n", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sink.blocks.clear();
    q.log.CreateLog();
    q.loggingActive = true;
    q.avgTimeInterval = 0;
    surface.ClearScreen();
    Reply(1, c.line);
    EXPECT_EQ(q.timeIntervalValue, c.stored);
    EXPECT_EQ(Text(21, 40, 16), c.readout);
    EXPECT_EQ(Ink(21, 52), 9);
    EXPECT_EQ(Ink(21, 54), 9);
    EXPECT_EQ(surface.Pixel(10, c.y), 9);
    EXPECT_EQ(Logged(), c.logged);
  }
}

TEST_F(ReplyTest, FullRecordLine) {
  // The first rotation's EFC and 1PPS answers come before any time code and are not logged.
  Reply(0, "+0011111");
  Reply(1, "+1.000E-09");
  Reply(4, "T2201207041530000000");
  Reply(0, "+0012345");
  Reply(1, "-1.234E-08");
  Reply(4, "T2201207041531000000");
  Reply(0, "+0012346");
  Reply(1, "+2.50E-09");
  const std::string logged = Logged();
  EXPECT_EQ(logged,
            "201207041530,+0012345,-1.234E-08\r\n"
            "201207041531,+0012346,+2.50E-09\r\n");
  EXPECT_EQ(logged.find("\r\n"), 32u);  // a 34-byte line for a 10-character answer
}

TEST_F(ReplyTest, TimeIntervalFieldTooWideRunsIntoTheUnit) {
  Reply(1, "+1.0E-03");  // 1000000 ns: "%+1000000.0", eleven characters from column 46
  EXPECT_EQ(Text(21, 40, 17), "1PPS: %+10000 ns0");
  Reply(1, "+3.5E-09");  // the "0" the wide field left in column 56 goes too
  EXPECT_EQ(Text(21, 40, 17), "1PPS:    +3.5 ns ");
}

// After a wider reading, a narrower one leaves its cells exactly as it alone would on a fresh
// screen: nothing of the wider text stays (the "%" forms, a short time code), and the cursor and
// text colour are what the readout alone leaves.
TEST_F(ReplyTest, ANarrowReadingAfterAWideOneShowsOnlyItself) {
  struct Case {
    int step;
    const char* wide;
    const char* narrow;
    int row, column;
    const char* shown;  // from (row, column) after the narrow reading
  };
  const Case cases[] = {
      {5, "+100", "+12", 21, 34, "/12  "},
      {5, "1E9", "+7", 21, 34, "/ 7     "},  // "% 1E+09" ran into the 1PPS label
      {5, "-99", "+7", 21, 34, "/ 7  "},
      {0, "+123456789", "+0012345", 21, 60, "EFC:     +12345  "},
      {0, "1D+12", "-0000512", 21, 60, "EFC:       -512    "},
      {1, "+1.0E-01", "+3.5E-09", 21, 40, "1PPS:    +3.5 ns  "},
      {4, "T2201207041530", "T2", 22, 29, "  // : UTC              "},
      {4, "T2201207041530", "T220120", 22, 29, "  2012/0/ : UTC         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wide) + " then " + c.narrow);
    testing::QuilletRig both, alone;
    for (testing::QuilletRig* rig : {&both, &alone}) {
      rig->surface.OpenDisplay();
      rig->q.chartX = 10;
      rig->q.pollStep = c.step;
    }
    for (const char* line : {c.wide, c.narrow}) {
      both.q.lineBuffer = line;
      ParseReply(both.q);
    }
    alone.q.lineBuffer = c.narrow;
    ParseReply(alone.q);

    const std::string shown = c.shown;
    EXPECT_EQ(testing::RowText(both.surface, c.row, c.column, static_cast<int>(shown.size())),
              shown);
    // The readout's cells, pixel for pixel (a chart mark may cross rows 21 and 22 elsewhere).
    const int left = (c.column - 1) * kCellWidth;
    const int right = left + static_cast<int>(shown.size()) * kCellWidth;
    for (int y = (c.row - 1) * kCellHeight; y < c.row * kCellHeight; ++y) {
      for (int x = left; x < right; ++x)
        ASSERT_EQ(both.surface.Pixel(x, y), alone.surface.Pixel(x, y)) << x << "," << y;
    }
    EXPECT_EQ(both.surface.CursorRow(), alone.surface.CursorRow());
    EXPECT_EQ(both.surface.CursorColumn(), alone.surface.CursorColumn());
    EXPECT_EQ(both.surface.TextColour(), alone.surface.TextColour());
  }
}

// A readout blanks only what is still its own: the 1PPS label written again over the end of a
// wide visible count stays when the visible count narrows.
TEST_F(ReplyTest, ANarrowingReadoutLeavesWhatAnotherDrewSince) {
  Reply(5, "1E9");  // "/% 1E+09", columns 34..41, over the 1PPS label's first two cells
  EXPECT_EQ(Text(21, 34, 8), "/% 1E+09");
  Reply(1, "+2.5E-09");  // the label again
  Reply(5, "+8");
  EXPECT_EQ(Text(21, 34, 12), "/ 8   1PPS: ");
  EXPECT_EQ(Ink(21, 40), 9);
}

TEST_F(ReplyTest, TimeIntervalProductBeyondDoubleIsOverflow) {
  Reply(1, "1D+299");  // 1e308 ns still fits a double
  EXPECT_EQ(q.timeIntervalValue, 1e299);
  try {
    Reply(1, "2D+299");
    FAIL() << "no FatalError";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), message::kOverflow);
  }
}

TEST_F(ReplyTest, HoldoverForms) {
  struct Case {
    const char* line;
    float value;
    bool holdover;
  };
  const Case cases[] = {
      {"+0", 0, false}, {"00", 0, false},  {"+5", 5, true},      {",0", 0, false},
      {",1", 0, false}, {"-3", -3, false}, {"+86415", 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    surface.ClearScreen();
    Reply(3, c.line);
    EXPECT_EQ(q.holdoverValue, c.value);
    EXPECT_EQ(Text(21, 5, 6), "HOLD: ");
    EXPECT_EQ(Ink(21, 5), 12);
    if (c.holdover) {
      EXPECT_EQ(Text(21, 11, 10), "Holdover! ");
      EXPECT_EQ(Ink(21, 11), 12);
      EXPECT_EQ(ColumnPixels(10, 12), (std::vector<int>{258, 259, 260}));
    } else {
      EXPECT_EQ(Text(21, 11, 10), "LOCK      ");
      EXPECT_EQ(Ink(21, 11), 15);
      EXPECT_TRUE(ColumnPixels(10, 12).empty());
    }
    EXPECT_EQ(surface.TextColour(), 15);
  }
}

TEST_F(ReplyTest, TrackedCountAndRunningAverage) {
  const float averages[] = {4.0f, 6.0f, 7.0f, 7.5f};
  for (float expected : averages) {
    Reply(2, "+8");
    EXPECT_EQ(q.trackedCount, 8.0f);
    EXPECT_EQ(q.avgTracked, expected);
  }
  EXPECT_EQ(Text(21, 25, 8), "SATS:  8");
  EXPECT_EQ(Ink(21, 32), 10);
  // The bar of the average 7.5: y = 277.5, even 278, down to 300.
  const std::vector<int> bar = ColumnPixels(10, 10);
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), 278);
  EXPECT_EQ(bar.back(), 300);
}

TEST_F(ReplyTest, VisibleCountOfThreeDigits) {
  q.avgTracked = 8;
  Reply(5, "+100");
  EXPECT_EQ(q.visibleCount, 100.0f);
  EXPECT_EQ(Text(21, 34, 5), "/%100");
  EXPECT_EQ(Ink(21, 34), 2);
  EXPECT_EQ(Ink(21, 38), 2);
  // From y = 0 down to just above the tracked bar's top (299 - 24).
  const std::vector<int> line = ColumnPixels(10, 2);
  ASSERT_EQ(line.size(), 276u);
  EXPECT_EQ(line.back(), 275);
}

TEST_F(ReplyTest, TimeCodeReadoutAndLogPiece) {
  struct Case {
    const char* line;
    const char* timeCode;
    const char* shown;  // from column 29
  };
  const Case cases[] = {
      {"T2201207041530000000", "201207041530", "  2012/07/04 15:30 UTC  "},
      {"T2201207041530", "201207041530", "  2012/07/04 15:30 UTC  "},
      {"T22012070", "2012070", "  2012/07/0 : UTC  "},
      {"T2", "", "  // : UTC  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sink.blocks.clear();
    q.log.CreateLog();
    q.loggingActive = false;
    surface.ClearScreen();
    Reply(4, c.line);
    EXPECT_TRUE(q.loggingActive);
    EXPECT_EQ(q.timeCode, c.timeCode);
    const std::string shown = c.shown;
    EXPECT_EQ(Text(22, 29, static_cast<int>(shown.size())), shown);
    EXPECT_EQ(Ink(22, 31), 7);
    EXPECT_EQ(surface.TextColour(), 15);
    EXPECT_EQ(Logged(), std::string(c.timeCode) + ",");
  }
}

TEST_F(ReplyTest, HighBytesAreLoggedUnchanged) {
  q.loggingActive = true;
  Reply(0, "\xB0\xFF+12");
  EXPECT_EQ(Logged(), "\xB0\xFF+12,");
}

TEST_F(ReplyTest, DiagnosticEcho) {
  struct Case {
    int step;
    const char* line;
    int row;
    const char* shown;  // columns 50..72
  };
  const Case cases[] = {
      {0, "+0012345", 24, "            +0012345   "},
      {3, "0", 27, "            0          "},
      {4, "T2201207041530000000abc", 28, "T2201207041530000000abc"},
      {1, "ABCDEFGHIJK", 25, "            ABCDEFGHIJK"},
      {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 29, "EFGHIJKLMNOPQRSTUVWXYZ0"},
      {2, "", 26, "                       "},
      {-1, "hello", 23, "            hello      "},
  };
  q.settings.diagnosticFlag = "1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    surface.MoveCursor(c.row, 45);
    surface.WriteText(std::string(35, 'X'));  // columns 45..79
    Reply(c.step, c.line);
    EXPECT_EQ(Text(c.row, 45, 35), "XXXXX" + std::string(c.shown) + "XXXXXXX");
    const std::size_t length = std::string_view(c.line).size();
    if (length > 0) {
      const int lastColumn = 61 + static_cast<int>(std::min<std::size_t>(length, 11));
      EXPECT_EQ(Ink(c.row, lastColumn), 8);
    }
    EXPECT_EQ(surface.TextColour(), 15);
  }
}

TEST_F(ReplyTest, BeforeTheFirstTickOnlyTheEchoChanges) {
  Reply(-1, "+0012345");
  EXPECT_EQ(q.chartX, 10);
  EXPECT_EQ(q.efcValue, 0.0);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      ASSERT_EQ(surface.Pixel(x, y), 0);
  EXPECT_EQ(surface.TextColour(), 15);
  EXPECT_EQ(Logged(), "");
}

TEST_F(ReplyTest, NoEchoWithoutTheExactFlag) {
  for (const char* flag : {"0", "", "1 ", "01"}) {
    q.settings.diagnosticFlag = flag;
    Reply(-1, "+0012345");
  }
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      ASSERT_EQ(surface.Pixel(x, y), 0);
}

}  // namespace
}  // namespace monitor
