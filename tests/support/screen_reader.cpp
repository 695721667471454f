// Matches surface cells against the glyph table; see screen_reader.h.
#include "tests/support/screen_reader.h"

#include <stdexcept>

#include "display/glyphs.h"

namespace monitor::testing {
namespace {

// Reads a text cell back by turning its pixels into a bitmap and looking for an identical one in
// the glyph table. Rows and columns count from 1, and a cell outside the grid throws
// std::out_of_range before any pixel is read. CellCharacter compares the bitmap from InkOf,
// RowText strings such characters together, and both colour queries share one scan for the first
// matching pixel.
void CheckCell(int row, int column) {
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) {
    throw std::out_of_range("screen_reader: no cell at row " + std::to_string(row) + ", column " +
                            std::to_string(column));
  }
}

// The cell's ink as a glyph: bit set where the pixel's attribute is not 0.
Glyph InkOf(const DisplaySurface& surface, int row, int column) {
  CheckCell(row, column);
  Glyph ink{};
  // Cells count from 1 and pixels from 0: row 2, column 3 starts at x 16, y 16.
  const int x0 = (column - 1) * kCellWidth;
  const int y0 = (row - 1) * kCellHeight;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    std::uint8_t bits = 0;
    for (int dx = 0; dx < kCellWidth; ++dx) {
      // The leftmost pixel is the highest bit, as the comparison with kGlyphs needs: dx 0 sets
      // 0x80, dx 7 sets 0x01.
      if (surface.Pixel(x0 + dx, y0 + dy) != 0) bits |= static_cast<std::uint8_t>(0x80u >> dx);
    }
    ink[static_cast<std::size_t>(dy)] = bits;
  }
  return ink;
}

// The attribute of the first pixel of the cell (in reading order) that is, or is not, ink.
int FirstAttribute(const DisplaySurface& surface, int row, int column, bool ink) {
  CheckCell(row, column);
  const int x0 = (column - 1) * kCellWidth;
  const int y0 = (row - 1) * kCellHeight;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    for (int dx = 0; dx < kCellWidth; ++dx) {
      const int attribute = surface.Pixel(x0 + dx, y0 + dy);
      if ((attribute != 0) == ink) return attribute;
    }
  }
  return -1;
}

}  // namespace

char CellCharacter(const DisplaySurface& surface, int row, int column) {
  const Glyph ink = InkOf(surface, row, column);
  if (ink == Glyph{}) return ' ';
  for (int code = 32; code <= 126; ++code) {
    if (kGlyphs[static_cast<std::size_t>(code)] == ink) return static_cast<char>(code);
  }
  // Codes above 127 come back negative where char is signed, so compare them with a char such as
  // '\xDB', not with 0xDB.
  for (int code = 0; code <= 255; ++code) {
    if (code >= 32 && code <= 126) continue;
    if (kGlyphs[static_cast<std::size_t>(code)] == ink) return static_cast<char>(code);
  }
  return kUnreadableCell;
}

int CellInkColour(const DisplaySurface& surface, int row, int column) {
  return FirstAttribute(surface, row, column, true);
}

int CellBackground(const DisplaySurface& surface, int row, int column) {
  return FirstAttribute(surface, row, column, false);
}

std::string RowText(const DisplaySurface& surface, int row, int firstColumn, int count) {
  std::string text;
  // Cells past the right edge are dropped: from column 78 a count of 5 gives three characters. A
  // firstColumn below 1 throws instead.
  for (int column = firstColumn; column < firstColumn + count && column <= kTextColumns; ++column) {
    text += CellCharacter(surface, row, column);
  }
  return text;
}

}  // namespace monitor::testing
