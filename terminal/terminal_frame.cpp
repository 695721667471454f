// The text terminal's frame: the changed cells by their stamps, pixel cells through chafa, and the
// fewest cursor moves and colour changes that put them on the terminal.
#include "terminal/terminal_frame.h"

#include <algorithm>
#include <numeric>

#include "display/code_page_437.h"
#include "display/glyphs.h"

namespace monitor {
namespace {

// Pixel cells no more than this many columns apart go into one image or one chafa canvas.
constexpr int kJoinGapColumns = 4;
// Largest cell width or height that Resize accepts from a reported window size; if either side is
// larger, both reported sizes are dropped.
constexpr int kLargestCellPixels = 128;
// Sixel images are made in bands of six pixel rows; an image of whole bands paints no more than
// its cells.
constexpr int kSixelBandPixels = 6;

// The mask keeps the palette index within 0..15 whatever the higher attribute bits hold, and the
// top byte of the ARGB value is cleared to leave 0xRRGGBB.
std::uint32_t Rgb(const ArgbPalette& palette, int attribute) {
  return palette[static_cast<std::size_t>(attribute & 0x0F)] & 0xFFFFFFu;
}

// Whether a cell drawn on since its glyph still shows that glyph's text: most of the glyph's ink
// pixels keep its colour (a chart's dots crossing a label), rather than a box filled over it.
bool StillHoldsText(const DisplaySurface& surface, int row, int column) {
  const CellContent cell = surface.Cell(row, column);
  const Glyph& glyph = kGlyphs[cell.code];
  int ink = 0, kept = 0;
  for (int y = 0; y < kCellHeight; ++y) {
    for (int x = 0; x < kCellWidth; ++x) {
      // The highest bit of a glyph row is its leftmost pixel. Rows and columns of cells count from
      // 1, pixels from 0, hence the subtractions below.
      if ((glyph[static_cast<std::size_t>(y)] & (0x80u >> x)) == 0) continue;
      ++ink;
      kept += surface.Pixel((column - 1) * kCellWidth + x, (row - 1) * kCellHeight + y) ==
              cell.attribute;
    }
  }
  // Exactly half is enough: of 20 ink pixels, 10 kept still count as text. A glyph without ink,
  // such as a blank, gives false, so whatever was drawn over it is shown as pixels.
  return ink > 0 && 2 * kept >= ink;
}

}  // namespace

// Encodes one code point in one to four bytes: the lead byte carries the length and the top bits,
// each following byte six more bits. U+2500, for instance, becomes E2 94 80.
std::string Utf8(char32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

// The line drawing table reads the member sequences_, since the parameter has been moved from by
// then; sequences_ must therefore be declared before lineDrawing_. Line drawing needs both the
// enter and the exit sequence, as a terminal that could not leave the mode would garble later
// text.
TerminalFrame::TerminalFrame(TerminalSequences sequences, TerminalProfile profile,
                             std::string programName)
    : sequences_(std::move(sequences)),
      profile_(profile),
      symbols_(profile.unicode),
      programName_(std::move(programName)),
      lineDrawing_(sequences_.lineDrawingChars,
                   !sequences_.enterLineDrawing.empty() && !sequences_.exitLineDrawing.empty()) {}

void TerminalFrame::Resize(int rows, int columns, int widthPixels, int heightPixels) {
  rows_ = rows;
  columns_ = columns;
  cellWidthPixels_ = kCellWidth;
  cellHeightPixels_ = kCellHeight;
  // A report of zero pixels, or of less than one pixel per cell, fails here and the surface's own
  // cell size stays. Otherwise the division rounds down: 805 pixels over 80 columns give 10 per
  // cell.
  if (rows > 0 && columns > 0 && widthPixels >= columns && heightPixels >= rows) {
    const int width = widthPixels / columns, height = heightPixels / rows;
    // A size no terminal has is a wrong report: keep the surface's own.
    if (width <= kLargestCellPixels && height <= kLargestCellPixels) {
      cellWidthPixels_ = width;
      cellHeightPixels_ = height;
    }
  }
  // What the terminal shows after a size change is unknown, so the next Render clears and sends
  // everything, or writes the note again with the new size.
  valid_ = false;
  noteShown_ = false;
}

// While the terminal is too small, changes of the surface do not count: once the note is out there
// is nothing to send until Resize.
bool TerminalFrame::Pending(const DisplaySurface& surface) const {
  if (TooSmall()) return !noteShown_;
  return !valid_ || surface.Version() != shownVersion_;
}

std::string TerminalFrame::TooSmallNote() const {
  std::string note = programName_ + " needs a terminal of at least " +
                     std::to_string(kTextColumns) + "x" + std::to_string(kTextRows) +
                     "; this one is " + std::to_string(columns_) + "x" + std::to_string(rows_);
  // Cut to one line so that the note does not wrap on a narrow terminal.
  if (columns_ > 0 && note.size() > static_cast<std::size_t>(columns_)) {
    note.resize(static_cast<std::size_t>(columns_));
  }
  return note;
}

// Clears the terminal and sets the record of its state to match: default colours, cursor at the
// top left, and each cell unknown, so that Emit skips none. Attributes are reset before the clear
// because some terminals fill the cleared screen with the current background colour.
void TerminalFrame::StartAfresh() {
  out_ += sequences_.resetAttributes;
  if (!profile_.unicode) out_ += sequences_.enableLineDrawing;
  out_ += sequences_.clearScreen;
  foreground_ = background_ = TerminalColour{};
  shown_.fill(Shown{});
  cursorKnown_ = true;  // clear homes the cursor
  cursorRow_ = cursorColumn_ = 0;
}

// Returns the bytes that bring the terminal from the last frame to this one. shown_, the colours
// and the cursor are updated while the bytes are made, so the whole string must reach the
// terminal, in order. The reference is to out_, which the next call clears.
const std::string& TerminalFrame::Render(const DisplaySurface& surface) {
  out_.clear();
  if (TooSmall()) {
    if (!noteShown_) {
      StartAfresh();
      out_ += sequences_.MoveTo(0, 0);
      out_ += TooSmallNote();
      noteShown_ = true;
      valid_ = false;
    }
    return out_;
  }
  // A new palette changes colours without drawing any cell, so cell stamps alone would miss it.
  const bool everything = !valid_ || surface.PaletteVersion() > shownVersion_;
  bool scrolled = false;
  if (everything) {
    StartAfresh();
  } else {
    scrolled = ScrollShown(surface);
  }
  CollectChanges(surface, everything, scrolled);
  // Each frame ends in the normal character set, so the next one, or a fresh start, begins from a
  // known state.
  if (inLineDrawing_) {
    out_ += sequences_.exitLineDrawing;
    inLineDrawing_ = false;
  }
  shownVersion_ = surface.Version();
  shownScrolls_ = surface.ScrollCount();
  valid_ = true;
  return out_;
}

// Lets the terminal move rows it already shows, then shifts shown_ the same way. False means
// nothing was sent and the changed cells are compared one by one.
bool TerminalFrame::ScrollShown(const DisplaySurface& surface) {
  const std::uint64_t scrolls = surface.ScrollCount() - shownScrolls_;
  // With as many scrolls as the region has rows, nothing shown before is left to keep.
  if (scrolls == 0 || scrolls >= static_cast<std::uint64_t>(kScrollRegionLastRow)) return false;
  if (sequences_.scrollRegion.empty() || sequences_.scrollForward.empty()) return false;
  const int keptRows = kScrollRegionLastRow - static_cast<int>(scrolls);
  int rightRows = 0;
  for (int row = 1; row <= keptRows; ++row)
    rightRows += surface.RowDrawnVersion(row) <= shownVersion_;
  // At least half of the kept rows must be undrawn since the last frame: of 17 kept rows, 9 are
  // enough and 8 are not.
  if (rightRows * 2 < keptRows) return false;  // a page written anew: sent anew

  out_ += sequences_.ScrollRegion(0, kScrollRegionLastRow - 1);
  // A scroll forward moves the text only when the cursor is on the region's bottom line; elsewhere
  // it would just move the cursor down.
  out_ += sequences_.MoveTo(kScrollRegionLastRow - 1, 0);
  for (std::uint64_t k = 0; k < scrolls; ++k)
    out_ += sequences_.scrollForward;
  // Back to the full height, or later output would stay subject to the smaller region.
  out_ += sequences_.ScrollRegion(0, rows_ - 1);
  cursorKnown_ = false;  // setting the region homes the cursor on some terminals, not on others
  const auto moved = static_cast<std::size_t>(scrolls) * kTextColumns;
  const auto regionCells = static_cast<std::size_t>(kScrollRegionLastRow) * kTextColumns;
  // The ranges overlap, which a forward copy allows because the destination starts before the
  // source.
  std::copy(shown_.begin() + static_cast<std::ptrdiff_t>(moved),
            shown_.begin() + static_cast<std::ptrdiff_t>(regionCells), shown_.begin());
  // What the terminal fills the new lines with differs (its background colour or the default).
  std::fill(shown_.begin() + static_cast<std::ptrdiff_t>(regionCells - moved),
            shown_.begin() + static_cast<std::ptrdiff_t>(regionCells), Shown{});
  return true;
}

// Works in two passes: changed text cells are queued in paints_ at once, while pixel cells are
// first only marked, so that neighbours can be converted together. Sixel images go straight to
// out_ and the queue is emitted last, which puts text on top of them.
void TerminalFrame::CollectChanges(const DisplaySurface& surface, bool everything, bool scrolled) {
  const ArgbPalette palette = ArgbPaletteOf(surface);
  paints_.clear();
  pixelChanged_.fill(false);
  painted_.fill(false);
  bool anyPixels = false;
  for (int row = 1; row <= kTextRows; ++row) {
    if (!everything && surface.RowVersion(row) <= shownVersion_) continue;
    // A row the scroll moved and nothing drew since shows as it is: no cell of it to compare.
    if (scrolled && row <= kScrollRegionLastRow && surface.RowDrawnVersion(row) <= shownVersion_) {
      continue;
    }
    for (int column = 1; column <= kTextColumns; ++column) {
      if (!everything && surface.CellVersion(row, column) <= shownVersion_) continue;
      // In symbols a cell shows either text or pixels: text the surface still holds stays text.
      if (surface.Cell(row, column).kind == CellContent::Kind::kPixels &&
          (profile_.pixels == PixelMode::kSixel || !StillHoldsText(surface, row, column))) {
        pixelChanged_[Index(row, column)] = true;
        anyPixels = true;
      } else {
        PaintGlyph(surface, palette, row, column);
      }
    }
  }
  if (anyPixels) {
    if (profile_.pixels == PixelMode::kSixel) {
      SixelBlocks(surface, palette);
    } else {
      for (int row = 1; row <= kTextRows; ++row) {
        for (const CellBlock& block : RunsOfRows(row, 1, kJoinGapColumns))
          SymbolBlock(surface, palette, block);
      }
    }
  }
  // In reading order, neighbouring cells follow each other without a cursor move. painted_ lets a
  // cell into the queue once per frame, so no two entries compare equal.
  std::sort(paints_.begin(), paints_.end(), [](const Paint& a, const Paint& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  for (const Paint& paint : paints_)
    Emit(paint);
}

void TerminalFrame::PaintGlyph(const DisplaySurface& surface, const ArgbPalette& palette, int row,
                               int column) {
  std::size_t i = Index(row, column);
  // SixelBlocks may ask for a text cell that was already queued as changed.
  if (painted_[i]) return;
  painted_[i] = true;
  const CellContent cell = surface.Cell(row, column);
  const char32_t symbol = cell.code == 0 ? U' ' : kCodePage437[cell.code];
  // Text stands on palette colour 0 whatever its attribute; the attribute's low four bits choose
  // the ink.
  paints_.push_back({row, column, symbol, Rgb(palette, cell.attribute), Rgb(palette, 0)});
}

// Finds the column runs of marked cells in a band of rows, cut off at the last text row. The
// result lives in runs_ and is overwritten by the next call, so a caller must finish its loop
// first.
const std::vector<CellBlock>& TerminalFrame::RunsOfRows(int firstRow, int rows, int joinGap) {
  std::vector<CellBlock>& blocks = runs_;
  blocks.clear();
  const int lastRow = std::min(firstRow + rows - 1, kTextRows);
  int runStart = 0, runEnd = 0;
  for (int column = 1; column <= kTextColumns; ++column) {
    bool changed = false;
    // One marked row is enough to put the column in the run for the whole band.
    for (int row = firstRow; row <= lastRow && !changed; ++row)
      changed = pixelChanged_[Index(row, column)];
    if (!changed) continue;
    // With a gap of 4 allowed, columns 3 and 8 join (8 - 3 - 1 = 4) while 3 and 9 do not. runStart
    // 0 means no open run, as columns count from 1.
    if (runStart != 0 && column - runEnd - 1 <= joinGap) {
      runEnd = column;
      continue;
    }
    if (runStart != 0)
      blocks.push_back({firstRow, runStart, lastRow - firstRow + 1, runEnd - runStart + 1});
    runStart = runEnd = column;
  }
  if (runStart != 0)
    blocks.push_back({firstRow, runStart, lastRow - firstRow + 1, runEnd - runStart + 1});
  return blocks;
}

// Sends marked cells as images, one band of rows at a time. Cells 16 pixels high share a factor of
// 2 with the 6-pixel band, so 3 rows (48 pixels) go together; cells 18 high need just 1 row.
void TerminalFrame::SixelBlocks(const DisplaySurface& surface, const ArgbPalette& palette) {
  // The fewest rows whose pixel height is a whole number of sixel bands.
  const int bandRows = kSixelBandPixels / std::gcd(cellHeightPixels_, kSixelBandPixels);
  for (int firstRow = 1; firstRow <= kTextRows; firstRow += bandRows) {
    const int lastRow = std::min(firstRow + bandRows - 1, kTextRows);
    // An image that reaches the terminal's last line would scroll it: that band gets symbols.
    const bool onLastLine = lastRow - 1 >= rows_ - 1;
    for (const CellBlock& block : RunsOfRows(firstRow, bandRows, kJoinGapColumns)) {
      if (onLastLine) {
        for (int row = block.firstRow; row < block.firstRow + block.rows; ++row)
          SymbolBlock(surface, palette, {row, block.firstColumn, 1, block.columns});
        continue;
      }
      MoveCursor(block.firstRow - 1, block.firstColumn - 1);
      out_ += SixelImage(surface, palette, block, cellWidthPixels_, cellHeightPixels_);
      // Terminals differ in where they leave the cursor after an image.
      cursorKnown_ = false;
      // The image covers every cell of the block: text cells in it are written again over it.
      for (int row = block.firstRow; row < block.firstRow + block.rows; ++row) {
        for (int column = block.firstColumn; column < block.firstColumn + block.columns; ++column) {
          // Forgetting what was shown makes Emit rewrite text under the image even when it is the
          // same as before.
          shown_[Index(row, column)] = Shown{};
          if (surface.Cell(row, column).kind != CellContent::Kind::kPixels) {
            PaintGlyph(surface, palette, row, column);
          }
        }
      }
    }
  }
}

void TerminalFrame::SymbolBlock(const DisplaySurface& surface, const ArgbPalette& palette,
                                const CellBlock& block) {
  const std::vector<SymbolCell>& symbols = symbols_.Paint(surface, palette, block);
  for (int r = 0; r < block.rows; ++r) {
    for (int c = 0; c < block.columns; ++c) {
      const int row = block.firstRow + r, column = block.firstColumn + c;
      // The block also spans unmarked columns that were joined across a gap; those, and cells
      // already queued, are left alone.
      if (!pixelChanged_[Index(row, column)] || painted_[Index(row, column)]) continue;
      painted_[Index(row, column)] = true;
      const SymbolCell& s = symbols[static_cast<std::size_t>(r * block.columns + c)];
      paints_.push_back({row, column, s.symbol, s.foreground, s.background});
    }
  }
}

// Compares in terminal colours, not RGB, so a change that maps to the same terminal colours sends
// nothing. Otherwise it sends just the cursor move and colours that differ from the tracked state.
void TerminalFrame::Emit(const Paint& paint) {
  Shown wanted;
  wanted.known = true;
  wanted.symbol = paint.symbol;
  wanted.background = Colour(paint.background);
  wanted.foreground = Ink(paint.foreground, paint.background);
  Shown& shown = shown_[Index(paint.row, paint.column)];
  if (shown == wanted) return;
  MoveCursor(paint.row - 1, paint.column - 1);
  if (wanted.foreground != foreground_) {
    out_ += sequences_.Foreground(wanted.foreground);
    foreground_ = wanted.foreground;
  }
  if (wanted.background != background_) {
    out_ += sequences_.Background(wanted.background);
    background_ = wanted.background;
  }
  PutSymbol(paint.symbol);
  shown = wanted;
}

TerminalColour TerminalFrame::Colour(std::uint32_t rgb) {
  // The top six bits of the 32-bit product choose one of 64 slots: rgb 1 falls in slot 39. Colours
  // that share a slot replace each other, which costs a new search but not a wrong answer, since
  // rgb is compared as well.
  CachedColour& slot = colourCache_[(rgb * 2654435761u) >> 26];
  if (!slot.filled || slot.rgb != rgb) slot = {true, rgb, ChooseColour(rgb, profile_.colours)};
  return slot.colour;
}

TerminalColour TerminalFrame::Ink(std::uint32_t rgb, std::uint32_t backgroundRgb) {
  // The choice depends on both colours, so both go into the slot number and both must match.
  CachedInk& slot = inkCache_[((rgb * 2654435761u) ^ (backgroundRgb * 40503u)) >> 26];
  if (!slot.filled || slot.rgb != rgb || slot.backgroundRgb != backgroundRgb) {
    slot = {true, rgb, backgroundRgb,
            ChooseInk(rgb, backgroundRgb, Colour(backgroundRgb), profile_.colours)};
  }
  return slot.colour;
}

void TerminalFrame::PutSymbol(char32_t symbol) {
  if (profile_.unicode) {
    out_ += Utf8(symbol);
  } else {
    PutNarrowSymbol(symbol);
  }
  ++cursorColumn_;
  // In the last column the terminal waits to wrap; where the cursor is then differs.
  if (cursorColumn_ >= columns_) cursorKnown_ = false;
}

// Switches character set only when the kind of symbol changes, so a run of line pieces shares one
// switch. Plain text must leave line drawing first, as its letters would appear as line pieces
// there. A symbol without a line drawing byte falls back to its ASCII form.
void TerminalFrame::PutNarrowSymbol(char32_t symbol) {
  const char key = symbol < 0x80 ? 0 : LineDrawingKey(symbol);
  const char drawn = key != 0 ? lineDrawing_.Byte(key) : 0;
  if ((drawn != 0) != inLineDrawing_) {
    out_ += drawn != 0 ? sequences_.enterLineDrawing : sequences_.exitLineDrawing;
    inLineDrawing_ = drawn != 0;
  }
  out_ += drawn != 0 ? drawn : AsciiForm(symbol);
}

// Takes positions counted from 0 and sends the shorter of an absolute move and a step to the
// right. On an xterm-like terminal, going from column 10 to 12 in row 5 takes 4 bytes as a step
// and 7 as an absolute move. Both strings are cached by position or distance.
void TerminalFrame::MoveCursor(int row, int column) {
  if (cursorKnown_ && cursorRow_ == row && cursorColumn_ == column) return;
  std::string& move = moveCache_[Index(row + 1, column + 1)];
  if (move.empty()) move = sequences_.MoveTo(row, column);
  // A step needs a known cursor in the same row, left of the target; the distance limit keeps the
  // index within one text row's width.
  if (cursorKnown_ && cursorRow_ == row && column > cursorColumn_ &&
      column - cursorColumn_ < kTextColumns) {
    std::string& forward = forwardCache_[static_cast<std::size_t>(column - cursorColumn_)];
    if (forward.empty()) forward = sequences_.Forward(column - cursorColumn_);
    out_ += !forward.empty() && forward.size() < move.size() ? forward : move;
  } else {
    out_ += move;
  }
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

}  // namespace monitor
