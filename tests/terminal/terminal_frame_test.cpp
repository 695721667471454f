// The text terminal's frame: what it sends, fed to a model terminal and compared with the surface
// cell by cell; colours at each depth; only changes sent; pixel cells as symbols and as sixels
// (decoded with sixel2png and compared with the surface's pixels through the palette).
#include "terminal/terminal_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/code_page_437.h"
#include "display/frame_conversion.h"
#include "tests/support/fakes.h"
#include "tests/terminal/virtual_terminal.h"

namespace monitor {
namespace {

using testing::VirtualTerminal;

std::uint32_t PaletteRgb(const DisplaySurface& s, int attribute) {
  return ArgbPaletteOf(s)[static_cast<std::size_t>(attribute)] & 0xFFFFFFu;
}

// The SGR sequences with parameters (colour changes) in bytes; "\e[m" resets and is not counted.
int ColourChanges(const std::string& bytes) {
  int count = 0;
  for (std::size_t i = bytes.find("\x1b["); i != std::string::npos;
       i = bytes.find("\x1b[", i + 1)) {
    std::size_t end =
        bytes.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
    if (end != std::string::npos && bytes[end] == 'm' && end > i + 2) ++count;
  }
  return count;
}

struct Rig {
  explicit Rig(ColourDepth depth = ColourDepth::kDirect, PixelMode pixels = PixelMode::kSymbols,
               int terminalRows = kTextRows, TerminalSequences sequences = AnsiSequences(256))
      : frame(std::move(sequences), {depth, pixels, true}, "Tessel"),
        terminal(terminalRows, kTextColumns),
        depth_(depth) {
    surface.OpenDisplay();
    frame.Resize(terminalRows, kTextColumns);
  }
  std::string Show() {
    std::string bytes = frame.Render(surface);
    terminal.Feed(bytes);
    return bytes;
  }
  // Every text cell of the terminal against the surface's record of it.
  void ExpectTextCellsMatch() const {
    for (int row = 1; row <= kTextRows; ++row) {
      for (int column = 1; column <= kTextColumns; ++column) {
        const CellContent cell = surface.Cell(row, column);
        if (cell.kind != CellContent::Kind::kGlyph) continue;
        const auto& shown = terminal.At(row - 1, column - 1);
        const char32_t want = cell.code == 0 ? U' ' : kCodePage437[cell.code];
        ASSERT_EQ(shown.symbol, want) << row << "," << column;
        const std::uint32_t back = PaletteRgb(surface, 0);
        ASSERT_EQ(shown.foreground, ChooseInk(PaletteRgb(surface, cell.attribute), back,
                                              ChooseColour(back, depth_), depth_))
            << row << "," << column;
        ASSERT_EQ(shown.background, ChooseColour(PaletteRgb(surface, 0), depth_))
            << row << "," << column;
      }
    }
  }

  testing::FakeDisplayHost host;
  DisplaySurface surface{host};
  TerminalFrame frame;
  VirtualTerminal terminal;
  ColourDepth depth_;
};

TEST(TerminalFrame, ShowsEveryCodeAsItsCodePageCharacterInItsColours) {
  Rig rig;
  DisplaySurface& s = rig.surface;
  s.SetPaletteEntry(0, 3489599);  // a background that is not black
  std::string codes;
  for (int code = 0; code < 256; ++code) {
    const bool control = code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
    if (!control) codes += static_cast<char>(code);
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    s.SetTextColour(static_cast<int>(i % 16));
    s.WriteText(codes.substr(i, 1));
  }
  rig.Show();
  rig.ExpectTextCellsMatch();
  // A few by hand: code 0 is a blank, 1 a smiling face, 0x7F a house, 0xC9 a double corner.
  EXPECT_EQ(rig.terminal.At(0, 0).symbol, U' ');
  EXPECT_EQ(rig.terminal.At(0, 1).symbol, U'\u263A');
  EXPECT_EQ(rig.terminal.RowText(1).find(U'\u2302') != std::u32string::npos, true);
  EXPECT_NE(rig.terminal.RowText(2).find(U'\u2554'), std::u32string::npos);
}

TEST(TerminalFrame, SendsOnlyChangedCellsWithTheFewestMoves) {
  Rig rig;
  DisplaySurface& s = rig.surface;
  const std::string first = rig.Show();
  EXPECT_EQ(rig.terminal.clears, 1);
  EXPECT_EQ(rig.frame.Render(s), "") << "nothing changed";

  s.MoveCursor(3, 1);
  s.WriteText("AB");
  s.MoveCursor(3, 10);
  s.WriteText("C");
  s.MoveCursor(4, 1);
  s.WriteText("D");
  // The cells in between are not sent: a move forward on the same row, an address on the next.
  EXPECT_EQ(rig.Show(), "\x1b[3;1H\x1b[38;2;255;255;255mAB\x1b[7CC\x1b[4;1HD");
  rig.ExpectTextCellsMatch();

  // Writing the same text again changes the stamps but not what the terminal shows.
  s.MoveCursor(3, 1);
  s.WriteText("AB");
  EXPECT_EQ(rig.Show(), "");
  EXPECT_EQ(rig.terminal.clears, 1);
}

TEST(TerminalFrame, ScrollingAndClearingReachTheTerminal) {
  Rig rig;
  DisplaySurface& s = rig.surface;
  for (int line = 0; line < 40; ++line) {
    s.WriteText("line " + std::to_string(line));
    s.EndLine();
    if (line % 7 == 0) rig.Show();
  }
  s.MoveCursor(30, 1);
  s.WriteText("bottom row");
  rig.Show();
  rig.ExpectTextCellsMatch();
  s.WriteText("\x0c");  // clears rows 1..29
  rig.Show();
  rig.ExpectTextCellsMatch();
}

// A scroll is the terminal's own: a scroll region of rows 1..29 and line feeds, then only the
// rows drawn since (the new ones, a changed one) are sent; row 30 stays where it is. Without a
// scroll region (or in a terminal taller than the grid) the text still ends up right.
TEST(TerminalFrame, ScrollsWithTheTerminalsScrollRegion) {
  struct Case {
    const char* legend;
    bool region;
    int terminalRows;
  } cases[] = {
      {"with csr", true, kTextRows}, {"taller", true, 40}, {"without csr", false, kTextRows}};
  for (const Case& c : cases) {
    TerminalSequences sequences = AnsiSequences(256);
    if (!c.region) sequences.scrollRegion.clear();
    Rig rig(ColourDepth::kDirect, PixelMode::kSymbols, c.terminalRows, sequences);
    DisplaySurface& s = rig.surface;
    s.MoveCursor(30, 1);
    s.WriteText("row thirty");
    s.MoveCursor(1, 1);
    for (int line = 1; line <= 29; ++line)
      s.WriteText("line " + std::to_string(line) + " PRN  El  Az  SS  tracking\r");
    rig.Show();
    rig.ExpectTextCellsMatch();
    for (int scrolls : {1, 3}) {
      s.MoveCursor(12, 40);
      s.WriteText("moved");  // before the scroll: moves up with its row
      s.MoveCursor(29, 1);
      for (int k = 0; k < scrolls; ++k)
        s.WriteText("new " + std::to_string(k) + "\r");
      const int before = rig.terminal.scrolls;
      const std::string bytes = rig.Show();
      rig.ExpectTextCellsMatch();
      EXPECT_EQ(rig.terminal.RowText(29).substr(0, 10), U"row thirty") << c.legend;
      if (c.region) {
        EXPECT_EQ(rig.terminal.scrolls - before, scrolls) << c.legend;
        EXPECT_NE(bytes.find("\x1b[1;29r"), std::string::npos) << c.legend;
        EXPECT_LT(bytes.size(), 80u * (scrolls + 2) * 2) << c.legend << ": " << scrolls;
      } else {
        EXPECT_EQ(rig.terminal.scrolls, 0) << c.legend;
      }
    }
  }
}

TEST(TerminalFrame, PaletteChangeRecoloursWhatIsShown) {
  Rig rig;
  DisplaySurface& s = rig.surface;
  s.SetTextColour(12);
  s.WriteText("red on black");
  rig.Show();
  s.SetPaletteEntry(0, 3489599);
  s.SetPaletteEntry(12, 0x000015);
  rig.Show();
  rig.ExpectTextCellsMatch();
  EXPECT_EQ(rig.terminal.At(29, 79).background.value, 0xFFFFD7u);  // cream, cleared cell
  EXPECT_EQ(rig.terminal.At(0, 0).foreground.value, 0x550000u);
}

TEST(TerminalFrame, ColoursAtEachDepth) {
  struct Case {
    ColourDepth depth;
    int attribute;
    std::int64_t colourValue;  // set into the attribute first, -1 to keep the default
    TerminalColour foreground;
  } cases[] = {
      {ColourDepth::kDirect, 6, -1, {TerminalColour::Kind::kDirect, 0xAA5500}},
      {ColourDepth::k256, 6, 3489599, {TerminalColour::Kind::kIndexed, 230}},   // cream
      {ColourDepth::k256, 6, 0x2A2A2A, {TerminalColour::Kind::kIndexed, 248}},  // grey 170
      {ColourDepth::k16, 1, -1, {TerminalColour::Kind::kIndexed, 4}},           // blue
      {ColourDepth::k16, 6, -1, {TerminalColour::Kind::kIndexed, 3}},           // brown
      {ColourDepth::k16, 14, -1, {TerminalColour::Kind::kIndexed, 11}},         // yellow
      {ColourDepth::k8, 14, -1, {TerminalColour::Kind::kIndexed, 7}},           // no yellow among 8
      {ColourDepth::kNone, 14, -1, {}},
  };
  for (const Case& c : cases) {
    Rig rig(c.depth);
    rig.surface.SetPaletteEntry(c.attribute, c.colourValue);
    rig.surface.SetTextColour(c.attribute);
    rig.surface.WriteText("x");
    const std::string bytes = rig.Show();
    EXPECT_EQ(rig.terminal.At(0, 0).foreground, c.foreground) << static_cast<int>(c.depth);
    rig.ExpectTextCellsMatch();
    if (c.depth == ColourDepth::kNone) {
      EXPECT_EQ(ColourChanges(bytes), 0) << "no colours at all";
    }
  }
}

TEST(TerminalFrame, InkThatFewColoursWouldLoseStaysReadable) {
  // Quillet's receiver label: light grey on cream, both nearest to colour 7 of eight.
  Rig rig(ColourDepth::k8);
  rig.surface.SetPaletteEntry(0, 3489599);  // cream
  rig.surface.SetTextColour(7);
  rig.surface.WriteText("Z3815A STATUS");
  rig.Show();
  rig.ExpectTextCellsMatch();
  const auto& cell = rig.terminal.At(0, 0);
  EXPECT_EQ(cell.background, (TerminalColour{TerminalColour::Kind::kIndexed, 7}));
  EXPECT_NE(cell.foreground, cell.background);
}

// Without UTF-8 only ASCII bytes go out: line drawing through the terminal's own set where it has
// one, else the closest ASCII characters.
TEST(TerminalFrame, WithoutUtf8LinesUseTheTerminalsLineDrawingOrAscii) {
  TerminalSequences withSet = AnsiSequences(256);
  TerminalSequences withoutSet = withSet;
  withoutSet.enterLineDrawing.clear();
  const struct {
    const char* what;
    TerminalSequences sequences;
    std::u32string top, middle;
  } cases[] = {
      {"its line-drawing set", withSet, U"┌──┐ 5ns", U"│#?├─"},
      {"no line-drawing set", withoutSet, U"+=-+ 5ns", U"|#?+-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDisplayHost host;
    DisplaySurface surface(host);
    surface.OpenDisplay();
    TerminalFrame frame(c.sequences, {ColourDepth::k256, PixelMode::kSymbols, false}, "Tessel");
    surface.WriteText("\xDA\xCD\xC4\xBF 5ns");  // a double line between single ones
    surface.MoveCursor(2, 1);
    surface.WriteText("\xB3\xDB\x82\xC3\xC4");  // a full block, an e acute, a tee
    VirtualTerminal terminal(kTextRows, kTextColumns);
    const std::string bytes = frame.Render(surface);
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.RowText(0).substr(0, 8), c.top);
    EXPECT_EQ(terminal.RowText(1).substr(0, 5), c.middle);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    surface.MoveCursor(3, 1);
    surface.WriteText("plain");
    terminal.Feed(frame.Render(surface));
    EXPECT_EQ(terminal.RowText(2).substr(0, 5), U"plain") << "the set is left after each frame";
  }
}

TEST(TerminalFrame, TooSmallTerminalShowsANoteUntilItGrows) {
  Rig rig;
  rig.surface.WriteText("text");
  rig.Show();
  rig.frame.Resize(24, 80);
  VirtualTerminal small(24, 80);
  small.Feed(rig.frame.Render(rig.surface));
  const std::u32string note = U"Tessel needs a terminal of at least 80x30; this one is 80x24";
  EXPECT_EQ(small.RowText(0).substr(0, note.size()), note);
  EXPECT_EQ(rig.frame.Render(rig.surface), "") << "the note is written once";
  rig.frame.Resize(20, 40);
  EXPECT_EQ(rig.frame.TooSmallNote(), "Tessel needs a terminal of at least 80x3");

  rig.frame.Resize(30, 80);
  EXPECT_TRUE(rig.frame.Pending(rig.surface));
  rig.Show();
  rig.ExpectTextCellsMatch();
  EXPECT_EQ(rig.terminal.RowText(0).substr(0, 4), U"text");
}

// A chart like Quillet's: a grey frame, a white area, one dot and one bar.
void DrawChart(DisplaySurface& s) {
  s.SetPaletteEntry(1, 0x3F3F3F);
  s.FillBox(0, 0, 639, 305, 7);
  s.FillBox(3, 2, 636, 300, 1);
  s.PutPixel(100, 200, 12);            // cell row 13, column 13
  s.DrawLine(200, 250, 200, 300, 10);  // column 26, rows 16..19
  s.FillBox(0, 440, 639, 479, 7);      // rows 28..30
  s.SetTextColour(9);
  s.MoveCursor(2, 2);
  s.WriteText("+100ns");
}

TEST(TerminalFrame, SymbolsDrawTracesInTheirCellsAndColours) {
  Rig rig;
  DrawChart(rig.surface);
  rig.Show();
  const std::uint32_t white = PaletteRgb(rig.surface, 1);
  // A mark in a cell: a symbol other than a space in the mark's colour on the chart's white.
  auto shows = [&](int row, int column, int attribute) {
    const auto& cell = rig.terminal.At(row - 1, column - 1);
    const std::uint32_t rgb = PaletteRgb(rig.surface, attribute);
    return cell.symbol != U' ' && cell.symbol != U'\u2588' &&
           ((cell.foreground.value == rgb && cell.background.value == white) ||
            (cell.foreground.value == white && cell.background.value == rgb));
  };
  EXPECT_TRUE(shows(13, 13, 12)) << "the dot";
  for (int row = 16; row <= 18; ++row)
    EXPECT_TRUE(shows(row, 26, 10)) << "the bar, row " << row;
  EXPECT_TRUE(shows(19, 26, 7)) << "the frame's edge wins over the bar's last pixels";
  EXPECT_TRUE(shows(1, 1, 7)) << "the frame's corner";
  const auto& plain = rig.terminal.At(9, 39);
  EXPECT_TRUE((plain.symbol == U' ' && plain.background.value == white) ||
              (plain.symbol == U'\u2588' && plain.foreground.value == white));
  EXPECT_EQ(rig.terminal.RowText(1).substr(1, 6), U"+100ns");

  // A second dot sends that one cell only.
  rig.surface.PutPixel(300, 200, 12);
  VirtualTerminal later(kTextRows, kTextColumns);
  later.Feed(rig.frame.Render(rig.surface));
  int sent = 0;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column)
      sent += later.At(row, column).symbol != U' ' || later.At(row, column).background.value != 0;
  }
  EXPECT_EQ(sent, 1);
  EXPECT_NE(later.At(12, 37).symbol, U' ');
}

// Where a chart's trace crosses a label, the label's cells stay text in symbols; a box filled
// over a label makes its cells pixels again.
TEST(TerminalFrame, SymbolsNeverTakeACellWhoseTextTheSurfaceStillHolds) {
  struct Case {
    const char* what;
    void (*draw)(DisplaySurface& s);
    std::u32string label;  // row 2, columns 2..7, as the terminal shows them
    bool text;             // their colour is the label's (else they are drawn as pixels)
  };
  const Case cases[] = {
      {"dots across the label",
       [](DisplaySurface& s) {
         s.DrawLine(8, 22, 56, 26, 12);
         s.PutPixel(30, 18, 12);
       },
       U"+100ns", true},
      {"a box filled over it", [](DisplaySurface& s) { s.FillBox(8, 16, 63, 31, 1); }, U"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    DrawChart(rig.surface);
    rig.Show();
    c.draw(rig.surface);
    rig.Show();
    const std::u32string shown = rig.terminal.RowText(1).substr(1, 6);
    if (!c.label.empty()) {
      EXPECT_EQ(shown, c.label);
    }
    for (int column = 2; column <= 7; ++column) {
      const auto& cell = rig.terminal.At(1, column - 1);
      EXPECT_EQ(cell.foreground.value == PaletteRgb(rig.surface, 9), c.text) << column;
      EXPECT_EQ(cell.background.value == PaletteRgb(rig.surface, 0), c.text) << column;
    }
  }
}

std::vector<std::uint8_t> DecodedSixel(const std::string& sixel, int& width, int& height) {
  char folder[] = "/tmp/sixel-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string in = std::string(folder) + "/in.six", png = std::string(folder) + "/out.png";
  std::ofstream(in, std::ios::binary) << sixel;
  std::vector<std::uint8_t> rgb;
  const std::string command = "sixel2png -i " + in + " -o " + png + " && convert " + png +
                              " -format '%w %h' info:- && convert " + png + " rgb:-";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%d %d", &width, &height) == 2) {
      int c;
      while ((c = std::fgetc(pipe)) != EOF)
        rgb.push_back(static_cast<std::uint8_t>(c));
    }
    pclose(pipe);
  }
  std::filesystem::remove_all(folder);
  return rgb;
}

// Without UTF-8 pixel cells take line-drawing shapes in their colours: frame lines, corners, a
// bar, a mark for a dot; ASCII where the terminal has no line-drawing set.
TEST(TerminalFrame, WithoutUtf8PixelsBecomeLinesAndMarks) {
  TerminalSequences withSet = AnsiSequences(256);
  TerminalSequences withoutSet = withSet;
  withoutSet.exitLineDrawing.clear();
  const struct {
    const char* what;
    TerminalSequences sequences;
    char32_t corner, topEdge, dot, bar, lowerRightCorner;
  } cases[] = {
      {"its line-drawing set", withSet, U'┌', U'⎺', U'◆', U'│', U'┘'},
      {"no line-drawing set", withoutSet, U'+', U'-', U'*', U'|', U'+'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDisplayHost host;
    DisplaySurface surface(host);
    surface.OpenDisplay();
    DrawChart(surface);
    TerminalFrame frame(c.sequences, {ColourDepth::kDirect, PixelMode::kSymbols, false}, "Tessel");
    VirtualTerminal terminal(kTextRows, kTextColumns);
    terminal.Feed(frame.Render(surface));
    EXPECT_EQ(terminal.At(0, 0).symbol, c.corner);
    EXPECT_EQ(terminal.At(0, 0).foreground.value, PaletteRgb(surface, 7)) << "in the frame's grey";
    EXPECT_EQ(terminal.At(0, 39).symbol, c.topEdge);
    EXPECT_EQ(terminal.At(12, 12).symbol, c.dot);
    EXPECT_EQ(terminal.At(12, 12).foreground.value, PaletteRgb(surface, 12));
    EXPECT_EQ(terminal.At(15, 25).symbol, c.dot) << "the bar's first pixels";
    for (int row = 16; row <= 17; ++row)
      EXPECT_EQ(terminal.At(row, 25).symbol, c.bar) << row;
    EXPECT_EQ(terminal.At(18, 79).symbol, c.lowerRightCorner);
    EXPECT_EQ(terminal.At(9, 39).symbol, U' ') << "the chart's inside";
    EXPECT_EQ(terminal.At(9, 39).background.value, PaletteRgb(surface, 1));
    EXPECT_EQ(terminal.At(28, 10).symbol, U' ') << "a filled area: a space on its colour";
    EXPECT_EQ(terminal.At(28, 10).background.value, PaletteRgb(surface, 7));
    EXPECT_EQ(terminal.RowText(1).substr(1, 6), U"+100ns");
  }
}

TEST(TerminalFrame, SixelImagesMatchTheSurfacesPixels) {
  Rig rig(ColourDepth::kDirect, PixelMode::kSixel, 40);  // taller: no image on the last line
  DrawChart(rig.surface);
  rig.Show();
  ASSERT_FALSE(rig.terminal.sixels.empty());
  const ArgbPalette palette = ArgbPaletteOf(rig.surface);
  std::vector<bool> covered(kTextRows * kTextColumns, false);
  for (const auto& image : rig.terminal.sixels) {
    int width = 0, height = 0;
    const std::vector<std::uint8_t> rgb = DecodedSixel(image.bytes, width, height);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width * height * 3)) << "sixel2png failed";
    ASSERT_EQ(width % kCellWidth, 0);
    ASSERT_EQ(height % kCellHeight, 0);
    const int x0 = image.column * kCellWidth, y0 = image.row * kCellHeight;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t want = palette[rig.surface.Pixel(x0 + x, y0 + y)];
        const std::uint8_t* got = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
        // Sixel colours are percentages: each channel within one step of 2.55.
        for (int channel = 0; channel < 3; ++channel) {
          const int wanted = static_cast<int>((want >> (16 - 8 * channel)) & 0xFFu);
          ASSERT_NEAR(got[channel], wanted, 3) << x0 + x << "," << y0 + y;
        }
      }
    }
    for (int r = 0; r < height / kCellHeight; ++r) {
      for (int c = 0; c < width / kCellWidth; ++c)
        covered[static_cast<std::size_t>((image.row + r) * kTextColumns + image.column + c)] = true;
    }
  }
  for (int row = 1; row <= kTextRows; ++row) {
    for (int column = 1; column <= kTextColumns; ++column) {
      if (rig.surface.Cell(row, column).kind == CellContent::Kind::kPixels) {
        EXPECT_TRUE(covered[static_cast<std::size_t>((row - 1) * kTextColumns + column - 1)])
            << row << "," << column;
      }
    }
  }
  // Text inside an image's band is written again over the image.
  EXPECT_EQ(rig.terminal.RowText(1).substr(1, 6), U"+100ns");
}

TEST(TerminalFrame, NoSixelReachesTheLastLine) {
  Rig rig(ColourDepth::kDirect, PixelMode::kSixel, kTextRows);
  DrawChart(rig.surface);
  rig.Show();
  ASSERT_FALSE(rig.terminal.sixels.empty());
  for (const auto& image : rig.terminal.sixels)
    EXPECT_LT(image.row, 27) << "an image starting there would end on the last line";
  EXPECT_EQ(rig.terminal.At(29, 0).background.value, PaletteRgb(rig.surface, 7))
      << "the bottom frame as symbols";
}

}  // namespace
}  // namespace monitor
