// The display surface: opening and closing, the text cursor with its line-fit rule, control codes
// and scrolling, opaque glyph cells, pixel rounding and clipping, the palette, and failures.
#include "display/display_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "display/glyphs.h"
#include "tests/support/fakes.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

using testing::CellBackground;
using testing::CellCharacter;
using testing::CellInkColour;
using testing::FakeDisplayHost;
using testing::RowText;

// Drives a display surface over a fake host and checks what each operation leaves behind: pixels,
// cell records, cursor, palette and version numbers. Calls that must be refused go through one
// helper, which demands a FatalError with the illegal-function-call message. Apart from the
// lifecycle tests, which make their own surface, the tests use a fixture that opens a fresh one,
// and the scroll tests extend it with marked rows. Results are read back either by scanning raw
// pixels or by decoding cells with the screen reader, so a wrong picture and a wrong record can
// both show up.
void ExpectIllegalFunctionCall(const std::function<void()>& operation, const std::string& what) {
  try {
    operation();
    // Reached only when the operation returns normally. An exception of another type is not caught
    // here and leaves the helper.
    ADD_FAILURE() << what << ": no failure";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), message::kIllegalFunctionCall) << what;
  }
}

// The defaulted comparison lets whole point lists be compared with one EXPECT_EQ.
struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};

// The scan goes down the rows and from left to right in each, so the front of the list is the
// leftmost pixel of the top row drawn and the back is the rightmost of the bottom row. The box and
// line tests depend on that order, which is also why a line drawn in reverse gives the same list.
std::vector<Point> PixelsOf(const DisplaySurface& s, int attribute) {
  std::vector<Point> points;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (s.Pixel(x, y) == attribute) points.push_back({x, y});
    }
  }
  return points;
}

int CountOf(const DisplaySurface& s, int attribute) {
  return static_cast<int>(PixelsOf(s, attribute).size());
}

// Every test gets its own host and an already opened surface, so cursor, colour, palette and
// version start from the defaults.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { surface.OpenDisplay(); }

  // The cursor at (row, column), where column 81 is reached by filling the row up to column 80.
  void PlaceCursor(int row, int column) {
    // MoveCursor refuses column 81, so the only way there is to fill column 80. This leaves a '#'
    // in that cell, which a test reading the row back has to expect.
    if (column == kLineFullColumn) {
      surface.MoveCursor(row, kTextColumns);
      surface.WriteText("#");
    } else {
      surface.MoveCursor(row, column);
    }
  }

  void ExpectCursor(int row, int column, const std::string& what) {
    EXPECT_EQ(surface.CursorRow(), row) << what;
    EXPECT_EQ(surface.CursorColumn(), column) << what;
  }

  // The host is declared before the surface because members are built in this order and the
  // surface is constructed on the host. It also outlives the surface at destruction.
  FakeDisplayHost host;
  DisplaySurface surface{host};
};

// Opening must give a blank screen, the cursor at home, colour 15 and the default palette. Closing
// must pass its argument on to the host and make later drawing fail.
TEST(SurfaceLifecycleTest, OpenLoadsTheDefaultStateAndCloseHandsTheConsoleBack) {
  FakeDisplayHost host;
  DisplaySurface surface{host};
  surface.OpenDisplay();
  EXPECT_EQ(host.openCount, 1);
  EXPECT_TRUE(surface.IsOpen());
  EXPECT_EQ(CountOf(surface, 0), kScreenWidth * kScreenHeight);
  EXPECT_EQ(surface.CursorRow(), 1);
  EXPECT_EQ(surface.CursorColumn(), 1);
  EXPECT_EQ(surface.TextColour(), 15);
  // A surface that was never opened reports version 0, so a host that starts from 0 sees the
  // opened screen as new.
  EXPECT_GT(surface.Version(), 0u);
  // Levels run from 0 to 63 as red, green, blue. Bits 0, 1 and 2 of the attribute add 42 to blue,
  // green and red, and bit 3 adds 21 to all three: attribute 9 is {21, 21, 63}. Attribute 6 is the
  // exception, with its green at 21 where the pattern would give 42.
  const PaletteLevels expected[kAttributeCount] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int a = 0; a < kAttributeCount; ++a)
    EXPECT_EQ(surface.PaletteEntry(a), expected[a]) << a;

  // The argument must reach the host as its choice about clearing the console, which the flag
  // below records.
  surface.CloseDisplay(false);
  EXPECT_EQ(host.closeCount, 1);
  EXPECT_FALSE(host.closedWithConsoleClear);
  EXPECT_FALSE(surface.IsOpen());
  ExpectIllegalFunctionCall([&] { surface.WriteText("x"); }, "WriteText after close");
}

// A failed open must surface as the same error as a bad argument and must not leave the surface
// half open.
TEST(SurfaceLifecycleTest, AHostThatCannotOpenLeavesTheSurfaceClosed) {
  FakeDisplayHost host;
  host.failOpen = true;
  DisplaySurface surface{host};
  ExpectIllegalFunctionCall([&] { surface.OpenDisplay(); }, "OpenDisplay");
  EXPECT_FALSE(surface.IsOpen());
}

// A program may clear the console and poll keys before it opens the display. Those two calls go to
// the host and leave the version at 0, since no screen exists yet to change.
TEST(SurfaceLifecycleTest, BeforeOpenOnlyClearScreenAndReadKeyWork) {
  FakeDisplayHost host;
  host.keys = {"a"};
  DisplaySurface surface{host};
  surface.ClearScreen();
  EXPECT_EQ(host.consoleClears, 1);
  EXPECT_EQ(surface.ReadKey(), "a");
  EXPECT_EQ(surface.Version(), 0u);

  // Harmless arguments are used throughout, such as an empty text or a pixel at the origin, so the
  // refusal can only come from the surface being closed.
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"CloseDisplay", [&] { surface.CloseDisplay(); }},
      {"SetTextGrid", [&] { surface.SetTextGrid(80, 30); }},
      {"SetTextColour", [&] { surface.SetTextColour(1); }},
      {"MoveCursor", [&] { surface.MoveCursor(1, 1); }},
      {"WriteText", [&] { surface.WriteText(""); }},
      {"EndLine", [&] { surface.EndLine(); }},
      {"SetPaletteEntry", [&] { surface.SetPaletteEntry(0, 0); }},
      {"PutPixel", [&] { surface.PutPixel(0, 0, 1); }},
      {"DrawLine", [&] { surface.DrawLine(0, 0, 1, 1, 1); }},
      {"FillBox", [&] { surface.FillBox(0, 0, 1, 1, 1); }},
  };
  for (const auto& [name, operation] : operations)
    ExpectIllegalFunctionCall(operation, name);
  // None of the refused calls may open the display as a side effect.
  EXPECT_EQ(host.openCount, 0);
}

// A palette value packs red in the low byte, green in the next and blue in the third, each limited
// to 63, so 64 * 256 is a green of 64 with the other two at 0. Column 81 is refused here although
// the cursor can rest there after a full line.
TEST_F(SurfaceTest, ArgumentsOutsideTheirRangeAreIllegalFunctionCalls) {
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"row 31", [&] { surface.MoveCursor(31, 1); }},
      {"row 0", [&] { surface.MoveCursor(0, 1); }},
      {"column 0", [&] { surface.MoveCursor(1, 0); }},
      {"column 81", [&] { surface.MoveCursor(1, 81); }},
      {"text colour -1", [&] { surface.SetTextColour(-1); }},
      {"text colour 16", [&] { surface.SetTextColour(16); }},
      {"palette attribute 16", [&] { surface.SetPaletteEntry(16, 0); }},
      {"palette attribute -1", [&] { surface.SetPaletteEntry(-1, -1); }},
      {"red level 64", [&] { surface.SetPaletteEntry(0, 64); }},
      {"green level 64", [&] { surface.SetPaletteEntry(0, 64 * 256); }},
      {"blue level 64", [&] { surface.SetPaletteEntry(0, 64 * 65536); }},
      {"bit above blue", [&] { surface.SetPaletteEntry(0, std::int64_t{1} << 24); }},
      {"colour value -2", [&] { surface.SetPaletteEntry(0, -2); }},
      {"grid 40 x 25", [&] { surface.SetTextGrid(40, 25); }},
  };
  for (const auto& [name, operation] : operations)
    ExpectIllegalFunctionCall(operation, name);
  // A refused call must change nothing: the text colour and entry 0 still hold the values they had
  // on opening.
  EXPECT_EQ(surface.TextColour(), 15);
  EXPECT_EQ(surface.PaletteEntry(0), (PaletteLevels{0, 0, 0}));
}

TEST_F(SurfaceTest, TheLimitsOfEachRangeAreAccepted) {
  surface.MoveCursor(30, 1);
  surface.MoveCursor(1, 80);
  surface.SetTextColour(0);
  surface.SetTextColour(15);
  // Each byte is 0x3F, or 63, the highest level a channel takes.
  surface.SetPaletteEntry(15, 0x3F3F3F);
  EXPECT_EQ(surface.PaletteEntry(15), (PaletteLevels{63, 63, 63}));

  surface.MoveCursor(7, 9);
  surface.WriteText("abc");
  // Taken after the text, so that the comparison below sees only what SetTextGrid does. Asking for
  // the grid already in force must not clear the text, move the cursor or bump the version.
  const std::uint64_t version = surface.Version();
  surface.SetTextGrid(80, 30);
  ExpectCursor(7, 12, "after SetTextGrid");
  EXPECT_EQ(RowText(surface, 7, 9, 3), "abc");
  EXPECT_EQ(surface.Version(), version);
}

// The glyph table is indexed by character code. A few shapes that are easy to state pin it down,
// and a written line is then read back through the pixels.
TEST_F(SurfaceTest, GlyphsFollowTheCodePageAndReadBack) {
  EXPECT_NE(kGlyphs['A'], Glyph{});
  EXPECT_NE(kGlyphs['A'], kGlyphs['a']);
  EXPECT_EQ(kGlyphs[0], Glyph{});
  EXPECT_EQ(kGlyphs[' '], Glyph{});
  // Code 219 is the full block, so each of its pixel rows must have all eight bits set.
  Glyph full;
  full.fill(0xFF);
  EXPECT_EQ(kGlyphs[219], full);
  // The lower half block: the bottom rows all ink, the top rows none.
  EXPECT_EQ(kGlyphs[220][15], 0xFF);
  EXPECT_EQ(kGlyphs[220][0], 0x00);
  // The single horizontal box line has one full row of ink and nothing else full.
  int fullRows = 0;
  for (std::uint8_t row : kGlyphs[196])
    fullRows += row == 0xFF;
  EXPECT_EQ(fullRows, 1);
  for (int code : {1, 8, 127, 176, 227, 254})
    EXPECT_NE(kGlyphs[code], Glyph{}) << code;

  // Codes 33 to 126 are 94 characters: 80 fill row 1 and the other 14 wrap onto row 2. The write
  // starts at column 1, where a text that is too long is not moved to a new line first.
  std::string ascii;
  for (int c = 33; c <= 126; ++c)
    ascii += static_cast<char>(c);
  surface.WriteText(ascii);
  EXPECT_EQ(RowText(surface, 1, 1, 80) + RowText(surface, 2, 1, 14), ascii);
}

// A text longer than the room left on its row starts on the next row, unless the cursor is at
// column 1. At column 75 there is room for 81 - 75 = 6 characters, so six end at column 81, while
// ten end the line first and finish at row 6, column 11.
TEST_F(SurfaceTest, LineFitRuleDecidesWhereATextStarts) {
  struct Case {
    std::string name;
    int row, column;
    std::string text;
    int endRow, endColumn;
  };
  // Exactly one row of text. Writing it leaves the cursor at column 81 of the same row, because
  // the wrap waits for the next character.
  const std::string eighty(80, 'x');
  // Length counts bytes, not cells: "ab\a\a" at column 78 has four bytes for three places and
  // moves to row 6, though only two are drawn. A CR on a full line ends it twice, first by the
  // rule and then by itself, so row 5 leads to row 7. In the last case the left code brings column
  // 81 back to 80, which would happen on row 6 had the line ended first.
  const std::vector<Case> cases = {
      {"80 from column 1 leaves the line full", 5, 1, eighty, 5, 81},
      {"6 at column 75 fit exactly", 5, 75, "abcdef", 5, 81},
      {"10 at column 75 start the next row", 5, 75, "abcdefghij", 6, 11},
      {"90 from column 1 wrap once", 5, 1, std::string(90, 'y'), 6, 11},
      {"empty text on a full line stays", 5, 81, "", 5, 81},
      {"one character on a full line", 5, 81, "z", 6, 2},
      {"CR on a full line leaves one blank row", 5, 81, "\r", 7, 1},
      {"control characters count in the length", 5, 78, "ab\a\a", 6, 3},
      {"a long text at column 1 never ends the line first", 5, 1, eighty + "\x1D", 5, 80},
  };
  for (const Case& c : cases) {
    surface.ClearScreen();
    PlaceCursor(c.row, c.column);
    surface.WriteText(c.text);
    ExpectCursor(c.endRow, c.endColumn, c.name);
  }

  surface.ClearScreen();
  surface.MoveCursor(5, 75);
  surface.WriteText("abcdefghij");
  // The six cells left on row 5 must stay blank: the text moves down whole and is not split.
  EXPECT_EQ(RowText(surface, 5, 75, 6), "      ");
  EXPECT_EQ(RowText(surface, 6, 1, 11), "abcdefghij ");

  surface.ClearScreen();
  surface.MoveCursor(5, 1);
  surface.WriteText(eighty);
  // EndLine on a full line goes down one row only, unlike a CR sent as text, because no text is
  // being fitted.
  surface.EndLine();
  ExpectCursor(6, 1, "EndLine after a full line");
}

// Covers where each control code leaves the cursor, with the weight on the edges: column 1, column
// 80, a full line, and rows 29 and 30.
TEST_F(SurfaceTest, ControlCharactersMoveTheCursor) {
  struct Case {
    std::string name;
    int row, column;
    std::string text;
    int endRow, endColumn;
  };
  // The control has to come in the same text as the 80 dots. Sent on its own to a full line, it
  // would count as one character that does not fit, and the line-fit rule would end the line
  // before the control was obeyed.
  const std::string full(80, '.');  // from column 1: the line is full when the control comes
  // Tab stops lie at columns 1, 9, 17 and so on, so a tab from 73 or from 80 runs to column 81 and
  // leaves the line full. Rows 29 and 30 are a barrier to the four cursor codes: right or down
  // from row 29 does not enter row 30, and left or up from row 30 does not leave it. Row 1 stops
  // them in the same way. Codes 8 and 127 advance one column like any printed character.
  const std::vector<Case> cases = {
      {"tab at column 1", 5, 1, "\t", 5, 9},
      {"tab at column 8", 5, 8, "\t", 5, 9},
      {"tab at column 9", 5, 9, "\t", 5, 17},
      {"tab at column 73", 5, 73, "\t", 5, 81},
      {"tab at column 80", 5, 80, "\t", 5, 81},
      {"tab on a full line", 5, 81, "\t", 6, 9},
      {"tab after a full line in one text", 5, 1, full + "\t", 6, 9},
      {"LF", 5, 40, "\n", 6, 1},
      {"CR", 5, 40, "\r", 6, 1},
      {"VT", 17, 40, "\v", 1, 1},
      {"right", 5, 10, "\x1C", 5, 11},
      {"right from column 80", 5, 80, "\x1C", 6, 1},
      {"right from column 80 of row 28", 28, 80, "\x1C", 29, 1},
      {"right from column 80 of row 29", 29, 80, "\x1C", 29, 80},
      {"right from column 80 of row 30", 30, 80, "\x1C", 30, 80},
      {"right from a full line", 5, 1, full + "\x1C", 6, 1},
      {"right from a full line of row 29", 29, 1, full + "\x1C", 29, 81},
      {"left", 5, 10, "\x1D", 5, 9},
      {"left from column 1", 5, 1, "\x1D", 4, 80},
      {"left from column 1 of row 2", 2, 1, "\x1D", 1, 80},
      {"left from column 1 of row 1", 1, 1, "\x1D", 1, 1},
      {"left from column 1 of row 29", 29, 1, "\x1D", 28, 80},
      {"left from column 1 of row 30", 30, 1, "\x1D", 30, 1},
      {"left from a full line", 5, 1, full + "\x1D", 5, 80},
      {"up", 5, 10, "\x1E", 4, 10},
      {"up from row 1", 1, 10, "\x1E", 1, 10},
      {"up from row 29", 29, 10, "\x1E", 28, 10},
      {"up from row 30", 30, 10, "\x1E", 30, 10},
      {"down", 5, 10, "\x1F", 6, 10},
      {"down from row 28", 28, 10, "\x1F", 29, 10},
      {"down from row 29", 29, 10, "\x1F", 29, 10},
      {"down from row 30", 30, 10, "\x1F", 30, 10},
      {"bell", 5, 10, "\a", 5, 10},
      {"8 is a glyph", 5, 10, "\b", 5, 11},
      {"127 is a glyph", 5, 10, "\x7F", 5, 11},
  };
  for (const Case& c : cases) {
    // Clearing brings the cursor home and removes the previous case's text, so no case starts from
    // another's state.
    surface.ClearScreen();
    PlaceCursor(c.row, c.column);
    surface.WriteText(c.text);
    ExpectCursor(c.endRow, c.endColumn, c.name);
  }
}

// From column 2 the tab runs to the stop at column 9, so columns 2 to 8 turn blank and the 'i' in
// column 9 survives.
TEST_F(SurfaceTest, TabWritesSpacesOverWhatWasThere) {
  surface.MoveCursor(3, 1);
  surface.WriteText("abcdefghij");
  surface.MoveCursor(3, 2);
  surface.WriteText("\t");
  EXPECT_EQ(RowText(surface, 3, 1, 10), "a       ij");
}

// Programs that send a backspace or delete code get a visible glyph in the next cell, and the 'a'
// and 'b' before it stay.
TEST_F(SurfaceTest, CodesEightAndOneTwentySevenDrawAndNeverErase) {
  surface.MoveCursor(4, 1);
  surface.WriteText("ab\b\x7F");
  EXPECT_EQ(RowText(surface, 4, 1, 4), "ab\b\x7F");
}

// Each BEL byte rings once on the host. The version must not move, or a host would redraw for a
// sound.
TEST_F(SurfaceTest, BellSoundsWithoutDrawing) {
  surface.MoveCursor(3, 3);
  const std::uint64_t version = surface.Version();
  surface.WriteText("\a\a");
  EXPECT_EQ(host.bells, 2);
  EXPECT_EQ(surface.Version(), version);
  EXPECT_EQ(CountOf(surface, 0), kScreenWidth * kScreenHeight);
}

// A form feed blanks the scroll region and homes the cursor but spares row 30, unlike ClearScreen.
TEST_F(SurfaceTest, FormFeedClearsRowsOneToTwentyNineOnly) {
  surface.FillBox(0, 0, 639, 479, 4);
  surface.MoveCursor(30, 1);
  surface.WriteText("bottom");
  surface.MoveCursor(12, 40);
  surface.WriteText("\f");
  ExpectCursor(1, 1, "after form feed");
  // Rows 1 to 29 of 16 pixels each make 464 pixel rows, so the region ends at y = 463.
  for (int y = 0; y <= 463; ++y) {
    for (int x = 0; x < kScreenWidth; ++x)
      ASSERT_EQ(surface.Pixel(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(RowText(surface, 30, 1, 6), "bottom");
  // The corner pixel lies in row 30 beyond the word, which shows that the box there was kept too
  // and not just the text.
  EXPECT_EQ(surface.Pixel(639, 479), 4);
}

// Row r holds the letter 'A' + r - 1 in column 1 and a dot of attribute 6 at x = 100 of its top
// pixel row, so a scroll shows where every row went.
class ScrollTest : public SurfaceTest {
 protected:
  void SetUp() override {
    // The base fixture opens the surface, and writing before that would throw.
    SurfaceTest::SetUp();
    for (int row = 1; row <= kTextRows; ++row) {
      surface.MoveCursor(row, 1);
      // Row 29 gets ']' (65 + 28 = 93) and row 30 gets '^' (94), the two marks the scroll tests
      // look for by name.
      surface.WriteText(std::string(1, static_cast<char>('A' + row - 1)));
      // The dot falls in column 13, away from the letter, and shows that raw pixels scroll along
      // with the text.
      surface.PutPixel(100, (row - 1) * kCellHeight, 6);
    }
  }

  // After one scroll row r holds what row r + 1 held, so row 1 shows 'B' and row 28 shows ']'.
  // Tests that write on row 29 after the scroll need their own checks of that row.
  void ExpectScrolledOnce() {
    for (int row = 1; row <= 28; ++row) {
      EXPECT_EQ(CellCharacter(surface, row, 1), 'A' + row) << "row " << row;
      EXPECT_EQ(surface.Pixel(100, (row - 1) * kCellHeight), 6) << "row " << row;
    }
    EXPECT_EQ(surface.Pixel(100, 28 * kCellHeight), 0);  // row 29 came in blank
    EXPECT_EQ(CellCharacter(surface, 30, 1), '^');       // row 30 never moves
    EXPECT_EQ(surface.Pixel(100, 29 * kCellHeight), 6);
  }
};

// The scroll is put off until a character needs the room. Otherwise a page that fills its last
// line exactly would lose its first row at once.
TEST_F(ScrollTest, FillingRowTwentyNineDoesNotScrollTheNextCharacterDoes) {
  surface.MoveCursor(29, 2);
  // With the letter in column 1, 79 dashes from column 2 fill the row exactly.
  surface.WriteText(std::string(79, '-'));
  ExpectCursor(29, 81, "row 29 full");
  EXPECT_EQ(CellCharacter(surface, 1, 1), 'A');

  surface.WriteText("+");
  ExpectCursor(29, 2, "after the next character");
  // The old row 29 is now on row 28 with its letter and dashes, and the '+' stands alone on the
  // new blank row.
  EXPECT_EQ(RowText(surface, 28, 1, 3), "]--");
  EXPECT_EQ(RowText(surface, 29, 1, 2), "+ ");
  for (int row = 1; row <= 27; ++row)
    EXPECT_EQ(CellCharacter(surface, row, 1), 'A' + row);
  EXPECT_EQ(CellCharacter(surface, 30, 1), '^');
}

TEST_F(ScrollTest, LineEndOnRowTwentyNineScrollsAndStays) {
  surface.MoveCursor(29, 10);
  surface.WriteText("\n");
  ExpectCursor(29, 1, "LF on row 29");
  ExpectScrolledOnce();
}

// A line end on row 30 joins the scroll region at its bottom: rows 1 to 29 scroll, the cursor
// lands on row 29, and row 30 keeps its content.
TEST_F(ScrollTest, LineEndOnRowThirtyScrollsAboveAndMovesToRowTwentyNine) {
  surface.MoveCursor(30, 5);
  surface.EndLine();
  ExpectCursor(29, 1, "EndLine on row 30");
  ExpectScrolledOnce();
}

// A host that moves what it shows needs to know which rows were drawn after the frame it showed,
// wherever they now are: the stamp moves with the row, and the row that came in blank is new.
TEST_F(ScrollTest, ScrollsAreCountedAndEachRowKeepsTheVersionItWasDrawnAt) {
  const std::uint64_t shown = surface.Version();
  const std::uint64_t scrollsBefore = surface.ScrollCount();
  surface.MoveCursor(5, 3);
  surface.WriteText("x");  // drawn after the frame, before the scrolls
  surface.MoveCursor(29, 1);
  // Each line feed on row 29 scrolls once and leaves the cursor there, so these are two scrolls.
  surface.WriteText("\n\n");
  surface.MoveCursor(30, 2);
  surface.WriteText("y");  // row 30 never moves
  EXPECT_EQ(surface.ScrollCount(), scrollsBefore + 2);
  for (int row = 1; row <= kTextRows; ++row) {
    // The 'x' written on row 5 has moved up two rows to row 3. Rows 28 and 29 came in blank, one
    // for each scroll, and row 30 got the 'y'. The other rows only moved, so their drawn version
    // must not pass the frame shown.
    const bool drawnSince = row == 3 || row >= 28;
    EXPECT_EQ(surface.RowDrawnVersion(row) > shown, drawnSince) << "row " << row;
  }
  EXPECT_GT(surface.RowVersion(1), shown);  // the change stamps still mark every moved row
}

TEST_F(ScrollTest, WrappingOnRowThirtyScrollsAboveAndContinuesOnRowTwentyNine) {
  // Column 79 leaves room for two characters and the text has three.
  surface.MoveCursor(30, 79);
  surface.WriteText("xyz");  // too long for the room: the line ends before the first character
  ExpectCursor(29, 4, "wrap on row 30");
  EXPECT_EQ(RowText(surface, 29, 1, 4), "xyz ");
  EXPECT_EQ(CellCharacter(surface, 30, 1), '^');
  EXPECT_EQ(CellCharacter(surface, 28, 1), ']');
}

// A label drawn between a program's writes: the cursor (even at column 81, which MoveCursor cannot
// set) and the text colour stay exactly as they were, so the next byte lands where it would have.
TEST_F(SurfaceTest, TextAtAPlaceLeavesTheCursorAndTheColourAlone) {
  // Columns 1 and 40 are ordinary places. Column 81 is the one a draw that saved and restored the
  // cursor through MoveCursor would fail on.
  for (int column : {1, 40, kLineFullColumn}) {
    surface.ClearScreen();
    surface.SetTextColour(3);
    PlaceCursor(29, column);
    // Nine characters from column 72 end exactly at column 80. Starting at 73 would need column
    // 81, which is refused below.
    surface.WriteTextAt(30, 72, 12, "PORT LOST");
    // WriteTextAt treats codes 7 and 13 as glyphs. Obeying them would ring the bell or move the
    // cursor, which the checks below would catch.
    surface.WriteTextAt(29, 1, 12, std::string("\x07\x0d", 2));  // drawn, not obeyed
    ExpectCursor(29, column, "at column " + std::to_string(column));
    EXPECT_EQ(surface.TextColour(), 3);
    EXPECT_EQ(RowText(surface, 30, 72, 9), "PORT LOST");
    EXPECT_EQ(CellInkColour(surface, 30, 72), 12);
    EXPECT_EQ(surface.Cell(29, 2).code, 0x0d);
    EXPECT_EQ(host.bells, 0);
    // On the full row 29 this character scrolls the region, and the label on row 30 must stay in
    // place.
    surface.WriteText("x");  // at column 81 the line-fit rule scrolls, as without the label
    EXPECT_EQ(RowText(surface, 30, 72, 9), "PORT LOST");
  }
  ExpectIllegalFunctionCall([&] { surface.WriteTextAt(30, 73, 12, "PORT LOST"); },
                            "past column 80");
  ExpectIllegalFunctionCall([&] { surface.WriteTextAt(31, 1, 12, "x"); }, "row 31");
  ExpectIllegalFunctionCall([&] { surface.WriteTextAt(1, 1, 16, "x"); }, "colour 16");
}

// Writing a character replaces its whole cell: ink in the text colour, the rest in attribute 0,
// with nothing of the box showing through. A space therefore erases.
TEST_F(SurfaceTest, CellsAreOpaque) {
  surface.FillBox(0, 0, 639, 479, 3);
  surface.SetTextColour(12);
  surface.MoveCursor(2, 3);
  surface.WriteText("A ");
  // Row 2, column 3 begins at x = (3 - 1) * 8 and y = (2 - 1) * 16, both 16.
  const int x0 = 16, y0 = 16;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    for (int dx = 0; dx < kCellWidth; ++dx) {
      // Bit 7 of a glyph row is its leftmost pixel, hence the shift by 7 - dx.
      const bool ink = (kGlyphs['A'][static_cast<std::size_t>(dy)] >> (7 - dx)) & 1;
      ASSERT_EQ(surface.Pixel(x0 + dx, y0 + dy), ink ? 12 : 0) << dx << "," << dy;
      ASSERT_EQ(surface.Pixel(x0 + 8 + dx, y0 + dy), 0) << "space " << dx << "," << dy;
    }
  }
  EXPECT_EQ(CellCharacter(surface, 2, 3), 'A');
  EXPECT_EQ(CellInkColour(surface, 2, 3), 12);
  EXPECT_EQ(CellBackground(surface, 2, 3), 0);
  // A space has no ink pixel to take a colour from, which the reader reports as -1.
  EXPECT_EQ(CellInkColour(surface, 2, 4), -1);
  // Neighbouring cells keep the box.
  EXPECT_EQ(surface.Pixel(x0 - 1, y0), 3);
  EXPECT_EQ(surface.Pixel(x0 + 16, y0), 3);
  EXPECT_EQ(surface.Pixel(x0, y0 + 16), 3);
  EXPECT_EQ(CellBackground(surface, 2, 5), -1);  // all box
  EXPECT_EQ(surface.TextColour(), 12);
}

// The reader behind many of these tests must itself report what it cannot decode, or a stray pixel
// could pass for a character.
TEST_F(SurfaceTest, ReaderMarksCellsThatHoldNoGlyph) {
  surface.PutPixel(3, 3, 9);
  EXPECT_EQ(CellCharacter(surface, 1, 1), testing::kUnreadableCell);
  EXPECT_EQ(CellInkColour(surface, 1, 1), 9);
  EXPECT_EQ(RowText(surface, 1, 79, 5), "  ");  // stops at column 80
}

// NaN fails every ordered comparison, so clipping that only asks whether a value is too small or
// too large would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A coordinate becomes a float, is rounded with halves going to the even neighbour, and only then
// is checked against the screen. So 255.5 gives 256 and 254.5 gives 254, -0.5 rounds to 0 and is
// drawn, while 479.5 rounds to 480 and is dropped. Values too large for a float, and NaN, draw
// nothing and raise no error.
TEST_F(SurfaceTest, PixelCoordinatesAreHeldAsFloatsAndRoundedHalfToEven) {
  struct Case {
    double x, y;
    bool drawn;
    Point at;
  };
  const std::vector<Case> cases = {
      {10, 255.5, true, {10, 256}},
      {10, 254.5, true, {10, 254}},
      {10, -0.5, true, {10, 0}},
      {10, 0.5, true, {10, 0}},
      {10.49, 1.51, true, {10, 2}},
      {639.4, 479.4, true, {639, 479}},
      {10, 254.500005, true, {10, 254}},  // as a float this is exactly 254.5
      {10, 480, false, {}},
      {10, -1, false, {}},
      {10, 479.5, false, {}},
      {639.5, 10, false, {}},
      {1e30, 10, false, {}},
      {10, 1e300, false, {}},
      {-1e300, 10, false, {}},
      {kNaN, 10, false, {}},
  };
  for (const Case& c : cases) {
    surface.ClearScreen();
    // Read after the clear, which bumps the version itself. A pixel that is drawn then adds
    // exactly one and one off the screen adds none.
    const std::uint64_t version = surface.Version();
    surface.PutPixel(c.x, c.y, 5);
    const std::vector<Point> drawn = PixelsOf(surface, 5);
    if (c.drawn) {
      EXPECT_EQ(drawn, std::vector<Point>{c.at}) << c.x << "," << c.y;
      EXPECT_EQ(surface.Version(), version + 1);
    } else {
      EXPECT_TRUE(drawn.empty()) << c.x << "," << c.y;
      EXPECT_EQ(surface.Version(), version);
    }
  }
}

// Both corners belong to the box, so equal corners mean one pixel and the width is right - left +
// 1.
struct Box {
  int left, top, right, bottom;  // left > right: nothing
};

// Compares the number of pixels and the first and last ones in scan order with what a filled
// rectangle would give.
void ExpectBox(const DisplaySurface& s, int attribute, Box box, const std::string& what) {
  const std::vector<Point> drawn = PixelsOf(s, attribute);
  if (box.left > box.right) {
    EXPECT_TRUE(drawn.empty()) << what;
    return;
  }
  const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
  // A fatal check, because front and back below must not be called on an empty list. It leaves
  // only this helper, and the caller goes on with its next case.
  ASSERT_EQ(static_cast<int>(drawn.size()), width * height) << what;
  EXPECT_EQ(drawn.front(), (Point{box.left, box.top})) << what;
  EXPECT_EQ(drawn.back(), (Point{box.right, box.bottom})) << what;
}

// Corners may come in either order and may lie off the screen. They are rounded like pixel
// coordinates, so (1.5, 2.5) to (3.5, 4.5) fills 2 to 4 both ways, and what remains on the screen
// is drawn. The cases with {1, 0, 0, 0} expect nothing, since left is greater than right.
TEST_F(SurfaceTest, BoxesAreClampedToTheScreen) {
  struct Case {
    std::string name;
    double x1, y1, x2, y2;
    Box expected;
  };
  const std::vector<Case> cases = {
      {"lower panel", 0, 355, 639, 480, {0, 355, 639, 479}},
      {"lower panel reversed", 639, 480, 0, 355, {0, 355, 639, 479}},
      {"one pixel", 7, 9, 7, 9, {7, 9, 7, 9}},
      {"over the top left corner", -5, -5, 2, 3, {0, 0, 2, 3}},
      {"rounded corners", 1.5, 2.5, 3.5, 4.5, {2, 2, 4, 4}},
      {"beyond the float range", -1e300, 10, 1e300, 12, {0, 10, 639, 12}},
      {"wholly right", 640, 0, 800, 10, {1, 0, 0, 0}},
      {"wholly above", 0, -10, 639, -1, {1, 0, 0, 0}},
      {"a NaN corner", kNaN, 0, 10, 10, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    surface.ClearScreen();
    surface.FillBox(c.x1, c.y1, c.x2, c.y2, 2);
    ExpectBox(surface, 2, c.expected, c.name);
  }
}

// Both end points belong to the line, so 297 to 300 gives four pixels. Upright and level lines are
// clipped even when an end is far beyond the screen, but a slanted line with an end beyond the
// float range draws nothing. In the steep case x is 0.5 at y = 2 and stays at 0, then 0.75 at y =
// 3 and becomes 1.
TEST_F(SurfaceTest, LinesSetBothEndsAndAreClipped) {
  struct Case {
    std::string name;
    double x1, y1, x2, y2;
    std::vector<Point> expected;  // empty: see count
    int count;
  };
  const std::vector<Case> cases = {
      {"chart grid line", 0, 256, 639, 256, {{0, 256}, {639, 256}}, 640},
      {"short vertical", 17, 297, 17, 300, {{17, 297}, {17, 298}, {17, 299}, {17, 300}}, 4},
      {"short vertical reversed",
       17,
       300,
       17,
       297,
       {{17, 297}, {17, 298}, {17, 299}, {17, 300}},
       4},
      {"one point", 5, 6, 5, 6, {{5, 6}}, 1},
      {"horizontal clipped both sides", -100, 10, 700, 10, {{0, 10}, {639, 10}}, 640},
      {"vertical from above the screen", 10, -5, 10, 3, {{10, 0}, {10, 3}}, 4},
      {"vertical through the whole float range", 10, -1e300, 10, 1e300, {{10, 0}, {10, 479}}, 480},
      {"horizontal to a far point", 1e30, 7, 0, 7, {{0, 7}, {639, 7}}, 640},
      {"wholly left", -5, -5, -5, 100, {}, 0},
      {"wholly below", 0, 480, 639, 480, {}, 0},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4},
      {"diagonal clipped", -2, -2, 2, 2, {{0, 0}, {1, 1}, {2, 2}}, 3},
      {"steep", 0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}, 5},
      {"slanted to infinity", 0, 0, 1e300, 1e300, {}, 0},
  };
  for (const Case& c : cases) {
    surface.ClearScreen();
    surface.DrawLine(c.x1, c.y1, c.x2, c.y2, 4);
    const std::vector<Point> drawn = PixelsOf(surface, 4);
    EXPECT_EQ(static_cast<int>(drawn.size()), c.count) << c.name;
    // A case that lists as many points as it counts is compared point by point, including the
    // empty ones. Longer lines list only their two ends.
    if (c.count == static_cast<int>(c.expected.size())) {
      EXPECT_EQ(drawn, c.expected) << c.name;
    } else if (!drawn.empty()) {
      EXPECT_EQ(drawn.front(), c.expected.front()) << c.name;
      EXPECT_EQ(drawn.back(), c.expected.back()) << c.name;
    }
  }
}

// Drawing calls clamp a bad attribute where SetTextColour refuses it with an error. The three
// calls above the range give one pixel, a ten-pixel line and a ten-pixel box row in attribute 15,
// 21 pixels together.
TEST_F(SurfaceTest, DrawingAttributesOutsideTheRangeAreClamped) {
  surface.FillBox(0, 0, 9, 9, 3);
  surface.PutPixel(1, 1, 16);
  surface.DrawLine(0, 2, 9, 2, 99);
  surface.FillBox(0, 5, 9, 5, 1000);
  surface.PutPixel(2, 1, -4);  // taken as 0, like a value above 15 is taken as 15
  EXPECT_EQ(surface.Pixel(1, 1), 15);
  EXPECT_EQ(CountOf(surface, 15), 1 + 10 + 10);
  // The box had left attribute 3 here, so a 0 shows that the negative attribute was drawn as 0 and
  // not ignored.
  EXPECT_EQ(surface.Pixel(2, 1), 0);
  EXPECT_EQ(surface.TextColour(), 15);
}

// Pixels hold attribute numbers, not colours, so a palette change must leave the pixel buffer byte
// for byte as it was. The version still rises, because what the screen shows has changed.
TEST_F(SurfaceTest, PaletteChangeRecoloursWithoutRedrawing) {
  surface.FillBox(0, 0, 99, 99, 7);
  surface.SetTextColour(9);
  const std::vector<std::uint8_t> before(surface.Pixels(),
                                         surface.Pixels() + kScreenWidth * kScreenHeight);
  const std::uint64_t version = surface.Version();
  // 3489599 is 53 * 65536 + 63 * 256 + 63, which unpacks to red 63, green 63 and blue 53.
  surface.SetPaletteEntry(0, 3489599);
  EXPECT_EQ(surface.PaletteEntry(0), (PaletteLevels{63, 63, 53}));
  EXPECT_EQ(surface.Version(), version + 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), surface.Pixels()));

  // A value of -1 leaves the entry as it is. It is the one negative value taken, as -2 is refused.
  surface.SetPaletteEntry(0, -1);
  EXPECT_EQ(surface.PaletteEntry(0), (PaletteLevels{63, 63, 53}));
  surface.SetPaletteEntry(3, 0x010203);
  EXPECT_EQ(surface.PaletteEntry(3), (PaletteLevels{3, 2, 1}));

  // ClearScreen keeps the palette and the text colour.
  surface.ClearScreen();
  EXPECT_EQ(surface.PaletteEntry(0), (PaletteLevels{63, 63, 53}));
  EXPECT_EQ(surface.TextColour(), 9);
}

// One call is one change, however many cells it touches, and a call that changes no pixel is none:
// hosts compare versions to decide whether to redraw.
TEST_F(SurfaceTest, EachChangingOperationBumpsTheVersionOnce) {
  struct Case {
    std::string name;
    std::function<void()> operation;
    std::uint64_t bump;
  };
  // The cases share one surface and run in this order, which matters: "the same text again" adds
  // nothing only because the case before wrote it in the same place and colour, and the last case
  // counts because it sets another colour.
  const std::vector<Case> cases = {
      {"a long text", [&] { surface.WriteText(std::string(300, 'q')); }, 1},
      {"a scrolling line end", [&] { surface.MoveCursor(29, 1), surface.EndLine(); }, 1},
      {"a box", [&] { surface.FillBox(0, 0, 639, 479, 2); }, 1},
      {"a line", [&] { surface.DrawLine(0, 9, 639, 9, 2); }, 1},
      {"a clear", [&] { surface.ClearScreen(); }, 1},
      {"an empty text", [&] { surface.WriteText(""); }, 0},
      {"a cursor move", [&] { surface.MoveCursor(3, 3); }, 0},
      {"a text colour", [&] { surface.SetTextColour(3); }, 0},
      {"a box off the screen", [&] { surface.FillBox(-9, -9, -1, -1, 2); }, 0},
      {"a line off the screen", [&] { surface.DrawLine(700, 0, 700, 9, 2); }, 0},
      {"a text", [&] { surface.MoveCursor(5, 1), surface.WriteText("same"); }, 1},
      {"the same text again", [&] { surface.MoveCursor(5, 1), surface.WriteText("same"); }, 0},
      {"the same text in another colour",
       [&] { surface.SetTextColour(4), surface.MoveCursor(5, 1), surface.WriteText("same"); }, 1},
  };
  for (const Case& c : cases) {
    const std::uint64_t version = surface.Version();
    c.operation();
    EXPECT_EQ(surface.Version(), version + c.bump) << c.name;
  }
}

// A host that redraws only cells stamped after the version it showed must never miss a change,
// and a cell recorded as a glyph must hold exactly that glyph's pixels: checked over a long run of
// random operations of every kind against a snapshot of the pixels.
TEST_F(SurfaceTest, ChangeStampsAndCellRecordsFollowEveryOperation) {
  // The fixed seed makes a failing round come up again on the next run with the same standard
  // library.
  std::mt19937 random(12345);
  // Both limits are included.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  // Cursor, colour and palette arguments stay within their ranges, since a refusal would throw and
  // end the test. Pixel coordinates go a few places past each edge to exercise clipping, and texts
  // reach 90 characters so that they wrap and scroll. The single random byte brings in the control
  // codes.
  const std::vector<std::function<void()>> operations = {
      [&] { surface.MoveCursor(pick(1, 30), pick(1, 80)); },
      [&] { surface.SetTextColour(pick(0, 15)); },
      [&] {
        surface.WriteText(std::string(static_cast<std::size_t>(pick(0, 90)),
                                      static_cast<char>('a' + pick(0, 9))));
      },
      [&] { surface.WriteText(std::string(1, static_cast<char>(pick(0, 255)))); },
      [&] { surface.EndLine(); },
      [&] { surface.PutPixel(pick(-5, 645), pick(-5, 485), pick(0, 15)); },
      [&] {
        surface.DrawLine(pick(-5, 645), pick(-5, 485), pick(-5, 645), pick(-5, 485), pick(0, 15));
      },
      [&] {
        surface.FillBox(pick(-5, 645), pick(-5, 485), pick(-5, 645), pick(-5, 485), pick(0, 15));
      },
      [&] { surface.SetPaletteEntry(pick(0, 15), pick(0, 63)); },
  };
  for (int round = 0; round < 1000; ++round) {
    // Plays the part of a host that has just shown this version. Whatever the next operation
    // changes must carry a later stamp.
    const std::uint64_t shown = surface.Version();
    const std::vector<std::uint8_t> before(surface.Pixels(),
                                           surface.Pixels() + kScreenWidth * kScreenHeight);
    const PaletteLevels firstEntry = surface.PaletteEntry(0);
    // The clear is not among the random operations. It runs in rounds 299, 599 and 899, when the
    // screen is full of mixed content.
    if (round % 300 == 299) {
      surface.ClearScreen();
    } else {
      operations[static_cast<std::size_t>(pick(0, static_cast<int>(operations.size()) - 1))]();
    }
    if (surface.PaletteEntry(0) != firstEntry) {
      EXPECT_GT(surface.PaletteVersion(), shown);
    }
    for (int row = 1; row <= kTextRows; ++row) {
      for (int column = 1; column <= kTextColumns; ++column) {
        bool differs = false;
        // A pixel is one byte, so each pixel row of a cell is eight bytes side by side. The loop
        // compares the cell's sixteen rows, stepping one screen width at a time.
        for (int y = (row - 1) * kCellHeight; y < row * kCellHeight; ++y) {
          const std::size_t at = static_cast<std::size_t>(y) * kScreenWidth +
                                 static_cast<std::size_t>(column - 1) * kCellWidth;
          differs |= std::memcmp(before.data() + at, surface.Pixels() + at, kCellWidth) != 0;
        }
        const std::uint64_t stamp = surface.CellVersion(row, column);
        // The rule holds in one direction only: changed pixels need a newer stamp, but a newer
        // stamp without a visible change is allowed and costs no more than a needless redraw.
        if (differs) {
          ASSERT_GT(stamp, shown) << "round " << round;
          ASSERT_GT(surface.RowVersion(row), shown) << "round " << round;
        }
        // A stamp ahead of the surface's version would look new to a host even after it had shown
        // the latest frame.
        ASSERT_LE(stamp, surface.Version());
        // A cell that was not stamped kept its pixels, so its record was checked before.
        const CellContent cell = surface.Cell(row, column);
        // Cells recorded as pixels promise nothing about their look, so only freshly stamped glyph
        // cells are compared.
        if (stamp <= shown || cell.kind != CellContent::Kind::kGlyph) continue;
        for (int dy = 0; dy < kCellHeight; ++dy) {
          for (int dx = 0; dx < kCellWidth; ++dx) {
            // The expected pixel is worked out from the glyph table and the recorded attribute
            // alone, so a record that outlived its picture fails here.
            const bool ink = (kGlyphs[cell.code][static_cast<std::size_t>(dy)] >> (7 - dx)) & 1u;
            ASSERT_EQ(surface.Pixel((column - 1) * kCellWidth + dx, (row - 1) * kCellHeight + dy),
                      ink ? cell.attribute : 0)
                << "round " << round << ", cell " << row << "," << column;
          }
        }
      }
    }
  }
}

// A record names a character only while the cell shows exactly that. Drawing into it turns it into
// pixels, and a scroll carries either kind along.
TEST_F(SurfaceTest, CellRecordsSayWhatACellShows) {
  surface.SetTextColour(4);
  surface.MoveCursor(3, 5);
  surface.WriteText("A");
  EXPECT_EQ(surface.Cell(3, 5), (CellContent{CellContent::Kind::kGlyph, 'A', 4}));
  // x = 34 is in column 34 / 8 + 1 = 5 and y = 40 in row 40 / 16 + 1 = 3, using whole division.
  surface.PutPixel(34, 40, 2);  // inside that cell
  EXPECT_EQ(surface.Cell(3, 5).kind, CellContent::Kind::kPixels);
  surface.MoveCursor(29, 1);
  surface.WriteText("Z");
  surface.EndLine();  // scrolls: the Z moves up to row 28
  EXPECT_EQ(surface.Cell(28, 1), (CellContent{CellContent::Kind::kGlyph, 'Z', 4}));
  // The row that scrolls in has the record of a default-made cell.
  EXPECT_EQ(surface.Cell(29, 1), CellContent{});
  EXPECT_EQ(surface.Cell(2, 5).kind, CellContent::Kind::kPixels);  // moved up with the scroll
  // A palette change has its own stamp. Marking rows for it would make a host redraw text whose
  // cells did not change.
  const std::uint64_t shown = surface.Version();
  surface.SetPaletteEntry(7, 0x3F);
  EXPECT_GT(surface.PaletteVersion(), shown);
  for (int row = 1; row <= kTextRows; ++row)
    EXPECT_LE(surface.RowVersion(row), shown);
}

// Keys come back in the order the host gives them, and an empty string means that none is waiting,
// so a main loop can poll without blocking.
TEST_F(SurfaceTest, ReadKeyPassesTheHostsKeysThrough) {
  host.keys = {"\x1b", "q"};
  EXPECT_EQ(surface.ReadKey(), kEscapeKey);
  EXPECT_EQ(surface.ReadKey(), "q");
  EXPECT_EQ(surface.ReadKey(), "");
}

}  // namespace
}  // namespace monitor
