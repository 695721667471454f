// Pixel cells for a text terminal: a block of the surface's cells as a sixel image (libsixel, from
// the attribute indices and the 16-entry palette, so every colour stays exact), or as one symbol
// and two colours per cell (libchafa).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/display_surface.h"
#include "display/frame_conversion.h"

namespace monitor {

// A rectangle of text cells, rows and columns counted from 1.
struct CellBlock {
  int firstRow = 1, firstColumn = 1, rows = 1, columns = 1;
};

// A sixel image of the block that covers exactly its cells on a terminal whose cells are
// cellWidthPixels x cellHeightPixels (each 8x16 cell scaled to that, nearest neighbour).
std::string SixelImage(const DisplaySurface& surface, const ArgbPalette& palette,
                       const CellBlock& block, int cellWidthPixels, int cellHeightPixels);

struct SymbolCell {
  char32_t symbol = U' ';
  std::uint32_t foreground = 0, background = 0;  // 0xRRGGBB
};

// Pixel cells as one symbol (a block element, a braille pattern or a space) and two colours per
// cell, through libchafa; with unicode false (a terminal sent no UTF-8), in the shapes of a
// terminal's line-drawing set instead: a line across a cell (at its top, middle or bottom), down
// it, a corner or tee where two meet, a mark (a diamond) for dots and traces, and a space on the
// ink's colour for a cell mostly filled. What chafa takes is made once and
// kept: the canvas configuration with its symbol map, a canvas for each of a few widths and the
// pixel buffer, so that a long run allocates nothing more per frame (a canvas made for every
// block cost some 300 small allocations, and the heap of a run of hours crept with them).
class SymbolPainter {
 public:
  explicit SymbolPainter(bool unicode);
  ~SymbolPainter();
  SymbolPainter(const SymbolPainter&) = delete;
  SymbolPainter& operator=(const SymbolPainter&) = delete;

  // The cells of the block, row after row. Before the block's pixels go to chafa, every
  // 4x4 group of pixels (a braille dot's share) of a cell that holds any pixel differing from the
  // cell's commonest attribute is filled with the cell's commonest other attribute, so a one-pixel
  // trace or frame line keeps its colour and its place instead of fading into the background.
  // Valid until the next call.
  const std::vector<SymbolCell>& Paint(const DisplaySurface& surface, const ArgbPalette& palette,
                                       const CellBlock& block);

 private:
  void PaintLineDrawing(const DisplaySurface& surface, const ArgbPalette& palette,
                        const CellBlock& block);

  struct Chafa;
  std::unique_ptr<Chafa> chafa_;  // null with unicode false
  std::vector<std::uint8_t> rgba_;
  std::vector<SymbolCell> cells_;
};

}  // namespace monitor
