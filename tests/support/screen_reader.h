// Reads the display surface back as text for tests: each 8x16 cell is matched against the glyph
// table, so a test can say "row 23 reads Program Information:" instead of checking pixels.
// A pixel of any non-zero attribute counts as ink; attribute 0 is the cell background.
#pragma once

#include <string>

#include "display/display_surface.h"

namespace monitor::testing {

// Returned by CellCharacter for a cell whose ink matches no glyph (a box edge, a trace dot).
inline constexpr char kUnreadableCell = '\0';

// The character code whose glyph the cell's ink matches exactly: printable ASCII wins when several
// glyphs match, ' ' for a cell without ink, kUnreadableCell when nothing matches.
char CellCharacter(const DisplaySurface& surface, int row, int column);
// The attribute of the cell's ink pixels (of the first in reading order, should they differ), or -1
// when the cell has no ink.
int CellInkColour(const DisplaySurface& surface, int row, int column);
// The attribute of the cell's non-ink pixels: 0, or -1 when every pixel of the cell is ink.
int CellBackground(const DisplaySurface& surface, int row, int column);
// The characters of count cells of a row from firstColumn on, stopping at column 80.
std::string RowText(const DisplaySurface& surface, int row, int firstColumn, int count);

}  // namespace monitor::testing
