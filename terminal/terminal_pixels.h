// Pixel cells for a text terminal: a block of the surface's cells as a sixel image (libsixel, from
// the attribute indices and the 16-entry palette, so every colour stays exact), or as one symbol
// and two colours per cell (libchafa).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/display_surface.h"
#include "display/frame_conversion.h"

namespace monitor {

// A rectangle of text cells, rows and columns counted from 1.
struct CellBlock {
  int firstRow = 1, firstColumn = 1, rows = 1, columns = 1;
};

// The same, prepared for a terminal that shows two colours per cell: in each cell every 4x4 group
// of pixels (a braille dot's share) holding any pixel that differs from the cell's commonest
// attribute is filled with the cell's commonest other attribute, so a one-pixel trace or frame
// line keeps its colour and its place instead of fading into the background.
std::vector<std::uint8_t> BlockRgbaForSymbols(const DisplaySurface& surface,
                                              const ArgbPalette& palette, const CellBlock& block);

// A sixel image of the block that covers exactly its cells on a terminal whose cells are
// cellWidthPixels x cellHeightPixels (each 8x16 cell scaled to that, nearest neighbour).
std::string SixelImage(const DisplaySurface& surface, const ArgbPalette& palette,
                       const CellBlock& block, int cellWidthPixels, int cellHeightPixels);

struct SymbolCell {
  char32_t symbol = U' ';
  std::uint32_t foreground = 0, background = 0;  // 0xRRGGBB
};

// One symbol (a block element, a braille pattern or a space) and its two colours per cell, row
// after row.
std::vector<SymbolCell> SymbolCells(const std::vector<std::uint8_t>& rgba, const CellBlock& block);

// The same for a terminal sent no UTF-8, in shapes its line-drawing set has: a line across a cell
// (at its top, middle or bottom), down it, a corner or tee where two meet, a mark (a diamond)
// for dots and traces, and a space on the ink's colour for a cell mostly filled.
std::vector<SymbolCell> LineDrawingCells(const DisplaySurface& surface, const ArgbPalette& palette,
                                         const CellBlock& block);

}  // namespace monitor
