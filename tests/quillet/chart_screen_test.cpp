// The chart screen's frame on a cleared screen, its labels, a redraw over readouts, and the plain
// lower panel of diagnostic mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/quillet_rig.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

// Draws the chart screen onto a test surface and reads back pixels, cell texts and ink colours.
// The fixture opens and clears the display before each test; a test may then paint over it or set
// the diagnostic flag before it calls DrawScreen, and afterwards inspects the same surface. The
// constants are the colour numbers expected for the panels and the frame.
constexpr int kCream = 0;
constexpr int kWhite = 1;
constexpr int kLightGrey = 7;

// Inheriting from the rig puts surface and q directly in reach of the test bodies.
class ChartScreenTest : public ::testing::Test, protected testing::QuilletRig {
 protected:
  void SetUp() override {
    surface.OpenDisplay();
    surface.ClearScreen();
    // An arbitrary marker: the frame test checks that DrawScreen leaves the chart position as it
    // found it.
    q.chartX = 77;
  }
};

struct PixelCase {
  int x, y, attribute;
};

TEST_F(ChartScreenTest, DrawsTheFrameOnACleanScreen) {
  DrawScreen(q);
  // The points sit in pairs or threes across an edge, so a shift by one pixel shows: x 2 is grey
  // and 3 white, and the line at y 128 has white at 127 and 129.
  const std::vector<PixelCase> cases = {
      {2, 150, kLightGrey},   {3, 150, kWhite},       {636, 300, kWhite},  // chart area edges
      {637, 300, kLightGrey}, {320, 303, kLightGrey}, {320, 0, kLightGrey},
      {320, 2, kWhite},       {320, 330, kCream},     {320, 306, kCream},  // gap band
      {320, 354, kCream},     {320, 357, kLightGrey}, {1, 470, kLightGrey},
      {320, 477, kLightGrey}, {320, 479, kLightGrey}, {638, 470, kLightGrey},
      {320, 420, kCream},     {3, 470, kCream},       {636, 475, kCream},  // lower panel inside
      {320, 256, kLightGrey}, {320, 128, kLightGrey}, {320, 127, kWhite},  // reference lines
      {320, 129, kWhite},     {320, 255, kWhite},     {320, 257, kWhite},
  };
  for (const PixelCase& c : cases) {
    EXPECT_EQ(surface.Pixel(c.x, c.y), c.attribute) << "(" << c.x << ", " << c.y << ")";
  }
  EXPECT_EQ(q.chartX, 77);
  // The labels are written in colours 9 and 7, so this holds only if DrawScreen sets the text
  // colour to 15 after them.
  EXPECT_EQ(surface.TextColour(), 15);
}

TEST_F(ChartScreenTest, WritesTheLabelsOnCreamCells) {
  DrawScreen(q);
  EXPECT_EQ(testing::RowText(surface, 2, 2, 6), "+100ns");
  EXPECT_EQ(testing::RowText(surface, 15, 2, 6), "-100ns");
  EXPECT_EQ(testing::RowText(surface, 22, 5, 13), "Z3815A STATUS");
  EXPECT_EQ(testing::CellInkColour(surface, 2, 2), 9);
  EXPECT_EQ(testing::CellInkColour(surface, 15, 7), 9);
  EXPECT_EQ(testing::CellInkColour(surface, 22, 5), 7);
  // The "+" cell is a cream patch surrounded by the white chart area.
  EXPECT_EQ(surface.Pixel(8, 16), kCream);
  // Text cells are 8 pixels wide and 16 high. Columns 2 to 7 of row 2 cover x 8 to 55 and y 16 to
  // 31, so x 7 and 56 and y 15 and 32 are the first pixels outside the label.
  EXPECT_EQ(surface.Pixel(7, 20), kWhite);
  EXPECT_EQ(surface.Pixel(12, 15), kWhite);
  EXPECT_EQ(surface.Pixel(12, 32), kWhite);
  EXPECT_EQ(surface.Pixel(56, 20), kWhite);
  // The credit fills columns 60..74 exactly.
  const std::string credit = testing::RowText(surface, 22, 59, 17);
  // The 17 characters start one column early, at 59: index 1 is column 60, index 15 is column 74,
  // and the two ends must be blank.
  EXPECT_EQ(credit.front(), ' ');
  EXPECT_NE(credit[1], ' ');
  EXPECT_NE(credit[15], ' ');
  EXPECT_EQ(credit.back(), ' ');
  EXPECT_EQ(testing::CellInkColour(surface, 22, 60), 7);
  EXPECT_EQ(testing::RowText(surface, 23, 1, 20), "Program Information:");
}

TEST_F(ChartScreenTest, RedrawKeepsTheReadoutRows) {
  surface.FillBox(0, 0, 639, 479, 4);  // whatever the traces drew
  surface.SetTextColour(12);
  for (int row : {21, 22}) {
    surface.MoveCursor(row, 1);
    surface.WriteText(std::string(80, 'R'));
  }
  DrawScreen(q);
  for (int row : {21, 22}) {
    std::string expected(80, 'R');
    // Row 22 also carries two labels that are drawn afresh. Columns count from 1 and string
    // positions from 0, so column 5 is position 4 and column 60 is position 59. The credit is
    // copied from the screen, so this test checks only what surrounds it.
    if (row == 22) {
      expected.replace(4, 13, "Z3815A STATUS");
      expected.replace(59, 15, testing::RowText(surface, 22, 60, 15));
    }
    EXPECT_EQ(testing::RowText(surface, row, 1, 80), expected) << "row " << row;
  }
  // The ink must survive as well as the letters, which rules out the row being rewritten in
  // another colour.
  EXPECT_EQ(testing::CellInkColour(surface, 21, 1), 12);
  EXPECT_EQ(surface.Pixel(320, 150), kWhite);
  EXPECT_EQ(surface.Pixel(320, 420), kCream);
}

TEST_F(ChartScreenTest, DiagnosticModeLeavesTheLowerPanelPlain) {
  q.settings.diagnosticFlag = "1";
  DrawScreen(q);
  for (int y = 360; y <= 475; ++y) {
    for (int x = 3; x <= 636; ++x) {
      if (surface.Pixel(x, y) != kCream) {
        // FAIL leaves the test at the first wrong pixel; the loops cover 116 rows of 634 pixels,
        // and reporting each one would bury the message.
        FAIL() << "(" << x << ", " << y << ") is " << int{surface.Pixel(x, y)};
      }
    }
  }
  // The panel's row 23 would notch the frame's top border; without it the border is whole.
  EXPECT_EQ(surface.Pixel(8, 357), kLightGrey);
  EXPECT_EQ(surface.TextColour(), 15);
}

}  // namespace
}  // namespace monitor
