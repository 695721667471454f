// The information panel: every piece's text, colour and place, the cursor and colour it leaves,
// and the exact diagnostic-mode test that skips it.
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

// Checks what DrawInfoPanel puts on the fake screen and the state it leaves behind. A table of
// expected pieces drives the first test, which reads every piece back from the surface as text and
// ink colour, then looks at the cells around the panel. The second test varies the diagnostic flag
// and expects the panel for near misses of "1" but a blank area for "1" itself. Both go through
// Draw, which needs the display opened in SetUp.
struct Piece {
  int row;
  int column;
  int colour;
  std::string text;
};

// Pieces on one row adjoin without gaps: the 6 characters of "HOLD: " fill columns 1 to 6, so the
// next piece starts at 7, and its 23 characters lead to 30.
const std::vector<Piece>& PanelPieces() {
  static const std::vector<Piece> pieces = {
      {23, 1, 15, "Program Information:"},
      {24, 1, 8, "      Six HP Z3815A parameters are interrogated, color-coordinated and plotted."},
      {25, 1, 12, "HOLD: "},
      {25, 7, 8, "Indicates operating in "},
      {25, 30, 12, "Holdover!"},
      {25, 39, 8, " status or operating "},
      {25, 60, 15, "LOCK"},
      {25, 64, 8, "ed to GPS."},
      {26, 1, 10, "SATS: "},
      {26, 7, 8, "Indicates number of satellites used in fix/number of satellites in view."},
      {27, 1, 9, "1PPS: "},
      {27, 7, 8, "Instantaneous and average difference between Z3815A 1PPS and GPS."},
      {28, 1, 14, "EFC:  "},
      {28, 7, 8, "Control value for Z3815A reference. 8 LSBs are plotted."},
      {29, 1, 8, "TIME: "},
      {29, 7, 8, "UTC date and time when last interrogated.                      ESC = Exit"},
  };
  return pieces;
}

class InfoPanelTest : public ::testing::Test, protected testing::QuilletRig {
 protected:
  void SetUp() override { surface.OpenDisplay(); }
  void Draw(std::string flag) {
    q.settings.diagnosticFlag = std::move(flag);
    surface.SetTextColour(3);  // whatever the caller left
    DrawInfoPanel(q);
  }
};

TEST_F(InfoPanelTest, DrawsEveryPieceInItsColourAndPlace) {
  Draw("");
  for (const Piece& p : PanelPieces()) {
    const int width = static_cast<int>(p.text.size());
    EXPECT_EQ(testing::RowText(surface, p.row, p.column, width), p.text)
        << "row " << p.row << " column " << p.column;
    for (int i = 0; i < width; ++i) {
      // A space shows no ink, so it has no colour to compare.
      if (p.text[static_cast<std::size_t>(i)] == ' ') continue;
      EXPECT_EQ(testing::CellInkColour(surface, p.row, p.column + i), p.colour)
          << "row " << p.row << " column " << p.column + i;
    }
  }
  // Nothing beyond the pieces; no row scrolled.
  EXPECT_EQ(testing::RowText(surface, 23, 21, 60), std::string(60, ' '));
  // The last piece ends in column 79, so column 80 stays blank and the cursor rests there.
  EXPECT_EQ(testing::RowText(surface, 29, 80, 1), " ");
  EXPECT_EQ(testing::RowText(surface, 22, 1, 80), std::string(80, ' '));
  EXPECT_EQ(surface.CursorRow(), 29);
  EXPECT_EQ(surface.CursorColumn(), 80);
  EXPECT_EQ(surface.TextColour(), 15);
}

TEST_F(InfoPanelTest, OnlyTheExactTextOneSkipsThePanel) {
  for (std::string flag : {"1 ", " 1", "01", "0", ""}) {
    // Without clearing, the panel of the previous flag would still be there and hide a wrong skip.
    surface.ClearScreen();
    Draw(flag);
    EXPECT_EQ(testing::RowText(surface, 23, 1, 20), "Program Information:") << '"' << flag << '"';
  }
  surface.ClearScreen();
  surface.MoveCursor(5, 9);
  Draw("1");
  for (int row = 23; row <= 29; ++row) {
    EXPECT_EQ(testing::RowText(surface, row, 1, 80), std::string(80, ' ')) << "row " << row;
  }
  // Draw set colour 3, so 15 shows that the skipped call still changes the colour, while the
  // cursor stays where it was put.
  EXPECT_EQ(surface.TextColour(), 15);
  EXPECT_EQ(surface.CursorRow(), 5);
  EXPECT_EQ(surface.CursorColumn(), 9);
}

}  // namespace
}  // namespace monitor
