// The poll rotation: "*CLS" and one query per run in a fixed order, the first run's chart screen,
// and the diagnostic echo of each query on its own bottom row.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/quillet_rig.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

constexpr std::array<std::string_view, 6> kQueries = {
    ":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?", ":PTIM:GPS:SAT:TRAC:COUN?",
    ":ROSC:HOLD:DUR?",     ":PTIM:TCOD?", ":PTIM:GPS:SAT:VIS:PRED:COUN?",
};

class PollTickTest : public ::testing::Test, protected testing::QuilletRig {
 protected:
  void SetUp() override { surface.OpenDisplay(); }
};

TEST_F(PollTickTest, SendsTheSixQueriesInTurnEachAfterAStatusClear) {
  std::vector<std::string> expected;
  for (int run = 0; run < 7; ++run) {
    PollTick(q);
    EXPECT_EQ(q.pollStep, run % 6);
    expected.emplace_back("*CLS");
    expected.emplace_back(kQueries[static_cast<std::size_t>(run % 6)]);
    EXPECT_EQ(surface.TextColour(), 8);
  }
  EXPECT_EQ(link.sent, expected);
}

TEST_F(PollTickTest, FirstRunReplacesTheStartUpScreenOnce) {
  surface.MoveCursor(21, 30);  // the gap band, which the chart frame leaves alone
  surface.WriteText("splash");
  PollTick(q);
  EXPECT_EQ(q.chartX, 2);
  EXPECT_EQ(testing::RowText(surface, 21, 30, 6), std::string(6, ' '));  // cleared
  EXPECT_EQ(surface.Pixel(320, 150), 1);                                 // the chart area
  EXPECT_EQ(testing::RowText(surface, 23, 1, 20), "Program Information:");

  // Later runs leave the screen and chartX to the traces.
  q.chartX = 40;
  surface.PutPixel(100, 100, 5);
  PollTick(q);
  EXPECT_EQ(q.chartX, 40);
  EXPECT_EQ(surface.Pixel(100, 100), 5);
}

TEST_F(PollTickTest, EchoesEachQueryOnItsRowInDiagnosticMode) {
  q.settings.diagnosticFlag = "1";
  PollTick(q);  // the first run's chart screen leaves rows 24..29 empty: no panel
  for (int row = 25; row <= 29; ++row) {
    // Columns 1 and 80 hold the frame's side borders.
    EXPECT_EQ(testing::RowText(surface, row, 2, 78), std::string(78, ' ')) << "row " << row;
  }

  for (int step = 0; step < 6; ++step) {
    const int row = 24 + step;
    // A reply echo of an earlier run stands on the same row, and more beyond the blanking.
    surface.MoveCursor(row, 1);
    surface.WriteText(std::string(79, 'x'));
    q.pollStep = step == 0 ? 5 : step - 1;
    PollTick(q);

    const std::string query(kQueries[static_cast<std::size_t>(step)]);
    std::string expected = "x" + std::to_string(step + 1) + "   " + query;
    expected += std::string(34 - expected.size(), ' ') + std::string(45, 'x');
    EXPECT_EQ(testing::RowText(surface, row, 1, 79), expected) << "step " << step;
    EXPECT_EQ(testing::CellInkColour(surface, row, 2), 8);
    EXPECT_EQ(testing::CellInkColour(surface, row, 6), 8);
    EXPECT_EQ(surface.CursorRow(), row);
    EXPECT_EQ(surface.CursorColumn(), 6 + static_cast<int>(query.size()));
  }
}

}  // namespace
}  // namespace monitor
