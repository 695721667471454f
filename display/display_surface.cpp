// The display surface: pixel buffer, palette, cursor and text colour, and every drawing rule of the
// two programs' one screen. Pure state; the host only shows the pixels and supplies keys and bell.
#include "display/display_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/fatal_error.h"
#include "common/rounding.h"
#include "display/glyphs.h"

namespace monitor {
namespace {

// Turns text, palette and drawing calls into attribute bytes in one pixel buffer, one byte per
// pixel, and stamps what each call touched so that a host can redraw only that. Text passes
// through WriteCharacter to DrawGlyph, shapes through FillSpan or single pixel writes; both end by
// marking text cells with the next version number, which Commit then publishes. A record of what
// each cell holds runs beside the pixels and has to change with them. Apart from ClearScreen and
// ReadKey, the public calls are refused until OpenDisplay has run.
constexpr std::size_t kRowBytes = kScreenWidth;
constexpr int kMaxAttribute = kAttributeCount - 1;
constexpr std::int64_t kLevelBits = 0x3F3F3F;  // red, green and blue, six bits each
constexpr std::int64_t kLeaveUnchanged = -1;

// Levels run from 0 to 63. Entries 8 to 15 are entries 0 to 7 with 21 added to each level, except
// 14: entry 6 has its green halved to 21, which makes it brown, while 14 stays a full yellow.
constexpr std::array<PaletteLevels, kAttributeCount> kDefaultPalette{{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

// For each glyph row byte, its 8 pixels as bytes of 0 or 1 (leftmost pixel at the lowest address).
// Multiplying by an attribute of 0..15 turns each byte into 0 or that attribute, with no carry.
struct RowExpansion {
  std::array<std::uint64_t, 256> pixels{};
  RowExpansion() {
    for (unsigned bits = 0; bits < 256; ++bits) {
      std::uint8_t row[kCellWidth];
      for (int dx = 0; dx < kCellWidth; ++dx)
        row[dx] = (bits >> (7 - dx)) & 1u;
      // Copied as bytes here and copied back the same way in DrawGlyph, so the leftmost pixel
      // comes first whatever the machine's byte order.
      std::memcpy(&pixels[bits], row, sizeof row);
    }
  }
};
const RowExpansion kRowExpansion;

// A coordinate as the surface holds it: a single-precision number, rounded. Values beyond the float
// range become infinities (converting them to float would be undefined) and NaN stays NaN, so the
// result is always compared against the screen before any conversion to int.
double HeldCoordinate(double value) {
  // The narrowing to float comes before the rounding and can change the result: 0.50000001 becomes
  // 0.5 as a float and rounds to 0, where the double would have rounded to 1. Exact halves go to
  // the even side, 2.5 to 2 and 3.5 to 4.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return value;
  if (value > kFloatMax) return std::numeric_limits<double>::infinity();
  if (value < -kFloatMax) return -std::numeric_limits<double>::infinity();
  return RoundHalfEven(static_cast<float>(value));
}

std::uint8_t DrawingAttribute(int attribute) {
  // Above 15 draws 15; a negative one is taken as 0 the same way, neither is an error.
  return static_cast<std::uint8_t>(std::clamp(attribute, 0, kMaxAttribute));
}

// NaN fails both comparisons and so counts as off the screen; callers test this before they
// convert to int.
bool OnScreenX(double x) {
  return x >= 0 && x <= kScreenWidth - 1;
}
bool OnScreenY(double y) {
  return y >= 0 && y <= kScreenHeight - 1;
}

// The whole pixel positions lo..hi (lo <= hi) that lie in 0..limit - 1; false when none do.
bool ClampSpan(double lo, double hi, int limit, int& first, int& last) {
  // Neither bound may be NaN, which callers rule out first. Infinities are fine, since the clamp
  // comes before the conversion: -infinity to 5 gives 0 to 5. On false, first and last are left as
  // they were.
  if (hi < 0 || lo > limit - 1) return false;
  first = static_cast<int>(std::max(lo, 0.0));
  last = static_cast<int>(std::min(hi, static_cast<double>(limit - 1)));
  return true;
}

[[noreturn]] void IllegalFunctionCall() {
  throw FatalError(message::kIllegalFunctionCall);
}

}  // namespace

DisplaySurface::DisplaySurface(DisplayHost& host) : host_(host) {}

void DisplaySurface::RequireOpen() const {
  if (!open_) IllegalFunctionCall();
}

// Marks made since the last commit carry version_ + 1, so raising version_ by one publishes them
// all together. A call that changed nothing leaves the number alone, and a host comparing versions
// sees no work.
void DisplaySurface::Commit() {
  if (changed_) ++version_;
  changed_ = false;
}

// Opening an already open display does not open the host again, but still resets pixels, palette,
// cursor and text colour.
void DisplaySurface::OpenDisplay() {
  if (!open_) host_.Open();
  open_ = true;
  pixels_.fill(0);
  cells_.fill(CellContent{});
  MarkAllCells();
  palette_ = kDefaultPalette;
  // Stamped by hand with the pending version; the Commit below is sure to publish it because
  // MarkAllCells has set changed_.
  paletteVersion_ = version_ + 1;
  cursorRow_ = 1;
  cursorColumn_ = 1;
  textColour_ = kMaxAttribute;
  Commit();
}

void DisplaySurface::CloseDisplay(bool clearConsole) {
  RequireOpen();
  open_ = false;
  host_.Close(clearConsole);
}

void DisplaySurface::SetTextGrid(int columns, int rows) {
  RequireOpen();
  // The grid is fixed, so this only checks the request; cursor and screen contents stay as they
  // are.
  if (columns != kTextColumns || rows != kTextRows) IllegalFunctionCall();
}

void DisplaySurface::ClearScreen() {
  // With the display closed there are no pixels to show, so the host's console is cleared instead.
  // When open, palette and text colour survive the clearing.
  if (!open_) {
    host_.ClearConsole();
    return;
  }
  pixels_.fill(0);
  cells_.fill(CellContent{});
  MarkAllCells();
  cursorRow_ = 1;
  cursorColumn_ = 1;
  Commit();
}

void DisplaySurface::SetTextColour(int attribute) {
  RequireOpen();
  if (attribute < 0 || attribute > kMaxAttribute) IllegalFunctionCall();
  textColour_ = attribute;
}

// Rows below the scroll region are accepted too. Moving the cursor alters no pixel, so nothing is
// marked or committed.
void DisplaySurface::MoveCursor(int row, int column) {
  RequireOpen();
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) IllegalFunctionCall();
  cursorRow_ = row;
  cursorColumn_ = column;
}

void DisplaySurface::WriteText(std::string_view text) {
  RequireOpen();
  const std::size_t room = static_cast<std::size_t>(kLineFullColumn - cursorColumn_);
  // Text that does not fit in the rest of the line starts on a new one, unless the cursor is
  // already in column 1, where that would only leave an empty row. Longer text then wraps in
  // WriteCharacter. The size counts control codes as well as visible characters.
  if (text.size() > room && cursorColumn_ != 1) LineEnd();
  for (char c : text)
    WriteCharacter(static_cast<std::uint8_t>(c));
  Commit();
}

void DisplaySurface::EndLine() {
  RequireOpen();
  LineEnd();
  Commit();
}

void DisplaySurface::WriteTextAt(int row, int column, int attribute, std::string_view text) {
  RequireOpen();
  if (row < 1 || row > kTextRows || column < 1 || attribute < 0 || attribute > kMaxAttribute ||
      text.size() > static_cast<std::size_t>(kLineFullColumn - column)) {
    IllegalFunctionCall();
  }
  // DrawGlyph takes its place and colour from the members, so they are borrowed and put back
  // afterwards. Going past WriteCharacter means control codes are drawn as glyphs and the text
  // neither wraps nor scrolls.
  const int cursorRow = cursorRow_;
  const int cursorColumn = cursorColumn_;
  const int textColour = textColour_;
  cursorRow_ = row;
  cursorColumn_ = column;
  textColour_ = attribute;
  for (char c : text) {
    DrawGlyph(static_cast<std::uint8_t>(c));
    ++cursorColumn_;
  }
  cursorRow_ = cursorRow;
  cursorColumn_ = cursorColumn;
  textColour_ = textColour;
  Commit();
}

void DisplaySurface::WriteCharacter(std::uint8_t code) {
  switch (code) {
    case 7:
      host_.Bell();
      return;
    case 9:
      // At least one space is written, then more up to the next stop, every 8 columns: from column
      // 3 the spaces fill 3 to 8 and the cursor rests at 9; from 9 it goes on to 17.
      do {
        WriteCharacter(' ');
      } while ((cursorColumn_ - 1) % kCellWidth != 0);
      return;
    // Each of the two codes ends the line by itself, so a 13 followed by a 10 moves down two rows.
    case 10:
    case 13:
      LineEnd();
      return;
    case 11:
      cursorRow_ = 1;
      cursorColumn_ = 1;
      return;
    case 12:
      // Unlike ClearScreen, this leaves the rows below the scroll region untouched.
      ClearTextRows(1, kScrollRegionLastRow);
      cursorRow_ = 1;
      cursorColumn_ = 1;
      return;
    // The four cursor codes, 28 to 31, never scroll or erase: at the edges of the scroll region
    // the cursor stays where it is.
    case 28:
      if (cursorColumn_ + 1 <= kTextColumns) {
        ++cursorColumn_;
      } else if (cursorRow_ < kScrollRegionLastRow) {
        ++cursorRow_;
        cursorColumn_ = 1;
      }
      return;
    case 29:
      if (cursorColumn_ > 1) {
        --cursorColumn_;
      } else if (cursorRow_ >= 2 && cursorRow_ <= kScrollRegionLastRow) {
        --cursorRow_;
        cursorColumn_ = kTextColumns;
      }
      return;
    case 30:
      if (cursorRow_ >= 2 && cursorRow_ <= kScrollRegionLastRow) --cursorRow_;
      return;
    case 31:
      if (cursorRow_ < kScrollRegionLastRow) ++cursorRow_;
      return;
    default:
      // The line break is put off until another glyph arrives, so text that exactly fills the last
      // row does not scroll the screen.
      if (cursorColumn_ == kLineFullColumn) LineEnd();
      DrawGlyph(code);
      ++cursorColumn_;
      return;
  }
}

void DisplaySurface::DrawGlyph(std::uint8_t code) {
  const CellContent drawn{CellContent::Kind::kGlyph, code, static_cast<std::uint8_t>(textColour_)};
  // The same glyph in the same colour again (a status page written over the one before): the
  // cell's pixels are those already, and it is not stamped, so no host draws it again.
  if (cells_[CellIndex(cursorRow_, cursorColumn_)] == drawn) return;
  const Glyph& glyph = kGlyphs[code];
  const std::uint64_t ink = static_cast<std::uint64_t>(textColour_);
  std::uint8_t* cell = pixels_.data() +
                       static_cast<std::size_t>(cursorRow_ - 1) * kCellHeight * kRowBytes +
                       static_cast<std::size_t>(cursorColumn_ - 1) * kCellWidth;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    // A glyph row of 0x81 in colour 4 gives the pixels 4 0 0 0 0 0 0 4. Background pixels are
    // written as 0, so the old contents of the cell need no clearing.
    const std::uint64_t row = kRowExpansion.pixels[glyph[static_cast<std::size_t>(dy)]] * ink;
    std::memcpy(cell + static_cast<std::size_t>(dy) * kRowBytes, &row, sizeof row);
  }
  MarkCell(cursorRow_, cursorColumn_);
  cells_[CellIndex(cursorRow_, cursorColumn_)] = drawn;
}

void DisplaySurface::LineEnd() {
  cursorColumn_ = 1;
  if (cursorRow_ < kScrollRegionLastRow) {
    ++cursorRow_;
    return;
  }
  // Also reached from a row below the scroll region: the region scrolls and the cursor is brought
  // back to its last row.
  Scroll();
  cursorRow_ = kScrollRegionLastRow;
}

void DisplaySurface::Scroll() {
  constexpr std::size_t kCellRowBytes = kCellHeight * kRowBytes;
  constexpr std::size_t kMovedRows = kScrollRegionLastRow - 1;
  std::memmove(pixels_.data(), pixels_.data() + kCellRowBytes, kMovedRows * kCellRowBytes);
  std::copy(cells_.begin() + kTextColumns, cells_.begin() + kScrollRegionLastRow * kTextColumns,
            cells_.begin());
  // MarkCell stamps a row as drawn as well as changed, but a scrolled row has only moved. Its
  // drawn version is therefore saved first and put back one row higher, so that together with
  // scrollCount_ moved rows can be told from redrawn ones.
  std::array<std::uint64_t, kMovedRows> drawn{};
  std::copy_n(rowDrawnVersions_.begin() + 1, kMovedRows, drawn.begin());
  for (int row = 1; row < kScrollRegionLastRow; ++row) {
    for (int column = 1; column <= kTextColumns; ++column)
      MarkCell(row, column);
  }
  std::copy(drawn.begin(), drawn.end(), rowDrawnVersions_.begin());
  // Has to follow the restoring of the drawn versions, and the cleared row does get a new one, as
  // its contents really changed.
  ClearTextRows(kScrollRegionLastRow, kScrollRegionLastRow);
  ++scrollCount_;
}

void DisplaySurface::ClearTextRows(int first, int last) {
  const std::size_t firstPixelRow = static_cast<std::size_t>(first - 1) * kCellHeight;
  const std::size_t pixelRowCount = static_cast<std::size_t>(last - first + 1) * kCellHeight;
  std::memset(pixels_.data() + firstPixelRow * kRowBytes, 0, pixelRowCount * kRowBytes);
  for (int row = first; row <= last; ++row) {
    for (int column = 1; column <= kTextColumns; ++column) {
      MarkCell(row, column);
      cells_[CellIndex(row, column)] = CellContent{};
    }
  }
}

// With version_ at 7 every mark stamps 8, however many there are, until Commit makes version_ 8.
// The caller must commit, or the stamps stay ahead of the published version.
void DisplaySurface::MarkCell(int row, int column) {
  const std::uint64_t pending = version_ + 1;
  cellVersions_[CellIndex(row, column)] = pending;
  rowVersions_[static_cast<std::size_t>(row - 1)] = pending;
  rowDrawnVersions_[static_cast<std::size_t>(row - 1)] = pending;
  changed_ = true;
}

void DisplaySurface::MarkPixelSpan(int x1, int x2, int y) {
  // Pixels count from 0 and cells from 1, both ends included: x from 6 to 17 touches columns 1 to
  // 3.
  const int row = y / kCellHeight + 1;
  for (int column = x1 / kCellWidth + 1; column <= x2 / kCellWidth + 1; ++column) {
    MarkCell(row, column);
    // The cell no longer counts as holding a glyph; otherwise DrawGlyph would skip the same
    // character written again and leave the drawing showing.
    cells_[CellIndex(row, column)].kind = CellContent::Kind::kPixels;
  }
}

void DisplaySurface::MarkAllCells() {
  cellVersions_.fill(version_ + 1);
  rowVersions_.fill(version_ + 1);
  rowDrawnVersions_.fill(version_ + 1);
  changed_ = true;
}

void DisplaySurface::SetPaletteEntry(int attribute, std::int64_t colourValue) {
  RequireOpen();
  if (attribute < 0 || attribute > kMaxAttribute) IllegalFunctionCall();
  // Tested before the range check, which would refuse -1 as negative.
  if (colourValue == kLeaveUnchanged) return;
  if (colourValue < 0 || (colourValue & ~kLevelBits) != 0) IllegalFunctionCall();
  // Red is in the lowest byte, then green, then blue: 0x152A gives red 42, green 21, blue 0.
  palette_[static_cast<std::size_t>(attribute)] = {
      static_cast<std::uint8_t>(colourValue & 0x3F),
      static_cast<std::uint8_t>((colourValue >> 8) & 0x3F),
      static_cast<std::uint8_t>((colourValue >> 16) & 0x3F)};
  paletteVersion_ = version_ + 1;
  // No cell is marked, since the pixels hold attributes and not colours; the flag is set here so
  // that Commit still counts the change.
  changed_ = true;
  Commit();
}

// Does no clipping and no commit: callers pass x1 <= x2, already clamped to the screen.
void DisplaySurface::FillSpan(int x1, int x2, int y, std::uint8_t attribute) {
  std::memset(pixels_.data() + static_cast<std::size_t>(y) * kRowBytes + x1, attribute,
              static_cast<std::size_t>(x2 - x1 + 1));
  MarkPixelSpan(x1, x2, y);
}

void DisplaySurface::PutPixel(double x, double y, int attribute) {
  RequireOpen();
  const double px = HeldCoordinate(x);
  const double py = HeldCoordinate(y);
  if (!OnScreenX(px) || !OnScreenY(py)) return;
  pixels_[static_cast<std::size_t>(py) * kRowBytes + static_cast<std::size_t>(px)] =
      DrawingAttribute(attribute);
  MarkPixelSpan(static_cast<int>(px), static_cast<int>(px), static_cast<int>(py));
  Commit();
}

void DisplaySurface::FillBox(double x1, double y1, double x2, double y2, int attribute) {
  RequireOpen();
  const double ax = HeldCoordinate(x1), bx = HeldCoordinate(x2);
  const double ay = HeldCoordinate(y1), by = HeldCoordinate(y2);
  // The corners may come in any order and may be infinite, but std::min and std::max give no
  // dependable order with NaN.
  if (std::isnan(ax) || std::isnan(bx) || std::isnan(ay) || std::isnan(by)) return;
  int left = 0, right = 0, top = 0, bottom = 0;
  if (!ClampSpan(std::min(ax, bx), std::max(ax, bx), kScreenWidth, left, right)) return;
  if (!ClampSpan(std::min(ay, by), std::max(ay, by), kScreenHeight, top, bottom)) return;
  const std::uint8_t a = DrawingAttribute(attribute);
  for (int y = top; y <= bottom; ++y)
    FillSpan(left, right, y, a);
  Commit();
}

void DisplaySurface::DrawLine(double x1, double y1, double x2, double y2, int attribute) {
  RequireOpen();
  const double ax = HeldCoordinate(x1), bx = HeldCoordinate(x2);
  const double ay = HeldCoordinate(y1), by = HeldCoordinate(y2);
  if (std::isnan(ax) || std::isnan(bx) || std::isnan(ay) || std::isnan(by)) return;
  const std::uint8_t a = DrawingAttribute(attribute);
  int first = 0, last = 0;

  if (ay == by) {  // horizontal, or a single point
    if (!OnScreenY(ay)) return;
    if (!ClampSpan(std::min(ax, bx), std::max(ax, bx), kScreenWidth, first, last)) return;
    FillSpan(first, last, static_cast<int>(ay), a);
  } else if (ax == bx) {  // vertical
    if (!OnScreenX(ax)) return;
    if (!ClampSpan(std::min(ay, by), std::max(ay, by), kScreenHeight, first, last)) return;
    const std::size_t x = static_cast<std::size_t>(ax);
    for (int y = first; y <= last; ++y) {
      pixels_[static_cast<std::size_t>(y) * kRowBytes + x] = a;
      MarkPixelSpan(static_cast<int>(x), static_cast<int>(x), y);
    }
  } else {
    // A slanted line: one pixel per step along the longer axis, the other coordinate rounded from
    // the exact line, so clipping keeps exactly the on-screen pixels of the whole line.
    if (!std::isfinite(ax) || !std::isfinite(bx) || !std::isfinite(ay) || !std::isfinite(by)) {
      return;
    }
    const double dx = bx - ax, dy = by - ay;
    // Stepping along the longer axis keeps the slope within -1 to 1, so the line has no gaps.
    const bool alongX = std::fabs(dx) >= std::fabs(dy);
    const double from = alongX ? ax : ay, to = alongX ? bx : by;
    const double base = alongX ? ay : ax;
    const double slope = alongX ? dy / dx : dx / dy;
    if (!ClampSpan(std::min(from, to), std::max(from, to), alongX ? kScreenWidth : kScreenHeight,
                   first, last)) {
      return;
    }
    for (int step = first; step <= last; ++step) {
      // From (0,0) to (4,2) the slope is 0.5 and y runs 0, 0.5, 1, 1.5, 2, rounded to 0, 0, 1, 2,
      // 2. Measuring from the true start, even one off the screen, keeps clipping from shifting
      // the line.
      const double other = RoundHalfEven(base + (step - from) * slope);
      if (alongX ? !OnScreenY(other) : !OnScreenX(other)) continue;
      const int x = alongX ? step : static_cast<int>(other);
      const int y = alongX ? static_cast<int>(other) : step;
      pixels_[static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x)] = a;
      MarkPixelSpan(x, x, y);
    }
  }
  Commit();
}

std::string DisplaySurface::ReadKey() {
  return host_.ReadKey();
}

}  // namespace monitor
