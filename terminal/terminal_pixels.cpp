// Pixel cells as sixel images through libsixel and as symbols through libchafa's canvas. chafa
// runs single-threaded here, as the rest of the program's drawing does. (chafa's own sixel output
// builds its palette by averaging, which turns a one-pixel trace dot pale; libsixel takes the
// surface's palette as it is.)
#include "terminal/terminal_pixels.h"

#include <chafa.h>
#include <sixel.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace monitor {
namespace {

// Reads attribute indices from the surface block by block and reduces them to what a terminal can
// show. SixelImage scales the indices and encodes them with the palette, keeping no state between
// calls. SymbolPainter::Paint instead works cell by cell: BackgroundAndInk picks two attributes
// for each cell, and then either chafa matches a symbol to the simplified pixels or
// PaintLineDrawing measures the ink and picks a line shape. Both of these ways fill the same
// cells_ vector, which the next Paint overwrites. Pixel positions are relative to the block until
// AttributeAt adds the block's origin.
constexpr int kRgbaBytes = 4;
// A braille dot covers 4 x 4 of a cell's 8 x 16 pixels: 2 columns by 4 rows of dots.
constexpr int kDotWidth = 4;
// The dot sizes must divide the cell evenly, since Paint steps through a cell by whole dots.
constexpr int kDotHeight = 4;

// One deleter serves all three chafa types by overload; each call drops the one reference the
// pointer owns.
struct ChafaDeleter {
  void operator()(ChafaCanvasConfig* c) const { chafa_canvas_config_unref(c); }
  void operator()(ChafaCanvas* c) const { chafa_canvas_unref(c); }
  void operator()(ChafaSymbolMap* m) const { chafa_symbol_map_unref(m); }
};
template <typename T>
using ChafaPointer = std::unique_ptr<T, ChafaDeleter>;

// The thread count is a setting of the whole library, so the static initialiser sets it once
// however many painters are made.
void SingleThreaded() {
  static const bool once = [] {
    chafa_set_n_threads(1);
    return true;
  }();
  (void)once;
}

int PixelHeight(const CellBlock& block) {
  return block.rows * kCellHeight;
}

// Reorders 0xAARRGGBB into the bytes R, G, B, A: 0x00FF8000 becomes FF 80 00 FF. The incoming
// alpha is ignored and every pixel is opaque.
void PutRgba(std::uint8_t* to, std::uint32_t argb) {
  to[0] = static_cast<std::uint8_t>(argb >> 16);
  to[1] = static_cast<std::uint8_t>(argb >> 8);
  to[2] = static_cast<std::uint8_t>(argb);
  to[3] = 0xFF;
}

// x and y count pixels from the block's top left corner, while the block itself counts cells from
// 1: with firstColumn 3, x = 5 reads surface column 2 * 8 + 5 = 21. The mask keeps the result
// below 16, so callers may index the palette and the counts with it unchecked.
std::uint8_t AttributeAt(const DisplaySurface& surface, const CellBlock& block, int x, int y) {
  return surface.Pixel((block.firstColumn - 1) * kCellWidth + x,
                       (block.firstRow - 1) * kCellHeight + y) &
         0x0Fu;
}

// Canvases come in five widths (1, 4, 16, 64 and 80 cells), each block drawn on the narrowest that
// holds it: a canvas keeps its own copy of the symbol map (about 60 kB), and chafa's work grows
// with the cells it matches, padding included.
constexpr int kCanvasWidthStep = 4;
// The background (the commonest attribute) and the ink (the commonest other) of a cell.
std::pair<std::size_t, std::size_t> BackgroundAndInk(const DisplaySurface& surface,
                                                     const CellBlock& block, int x0, int y0) {
  std::array<int, kAttributeCount> counts{};
  for (int dy = 0; dy < kCellHeight; ++dy) {
    for (int dx = 0; dx < kCellWidth; ++dx)
      ++counts[AttributeAt(surface, block, x0 + dx, y0 + dy)];
  }
  // The strict comparison lets the lower attribute win a tie: with 64 pixels each of 2 and 7, 2 is
  // the background and 7 the ink.
  std::size_t background = 0, ink = 0;
  for (std::size_t a = 1; a < counts.size(); ++a) {
    if (counts[a] > counts[background]) background = a;
  }
  // Starting from 0 means only an attribute that occurs can become the ink. In a cell of one
  // single attribute the ink stays 0, which may equal the background, but then no pixel counts as
  // ink either.
  int inkCount = 0;
  for (std::size_t a = 0; a < counts.size(); ++a) {
    if (a != background && counts[a] > inkCount) {
      ink = a;
      inkCount = counts[a];
    }
  }
  return {background, ink};
}

// The box-drawing character whose arms reach the cell's edges as given.
char32_t BoxCharacter(bool up, bool down, bool left, bool right) {
  // One bit per arm: down and right give 4 | 1 = 0b0101, the upper left corner. The default takes
  // all four arms and also every combination not listed, such as a single arm.
  const int arms = (up ? 8 : 0) | (down ? 4 : 0) | (left ? 2 : 0) | (right ? 1 : 0);
  switch (arms) {
    case 0b0101:
      return U'┌';
    case 0b0110:
      return U'┐';
    case 0b1001:
      return U'└';
    case 0b1010:
      return U'┘';
    case 0b1101:
      return U'├';
    case 0b1110:
      return U'┤';
    case 0b0111:
      return U'┬';
    case 0b1011:
      return U'┴';
    default:
      return U'┼';
  }
}

// For 5 columns the width goes 1, 4, 16 and stops; for 70 it reaches 256 and is cut to
// kTextColumns. A block must therefore be no wider than the text screen.
int CanvasColumns(int blockColumns) {
  int columns = 1;
  while (columns < blockColumns)
    columns *= kCanvasWidthStep;
  return std::min(columns, kTextColumns);
}

}  // namespace

// Builds one index byte for each output pixel, then the palette, then lets libsixel encode the
// two. An empty string means that libsixel failed.
std::string SixelImage(const DisplaySurface& surface, const ArgbPalette& palette,
                       const CellBlock& block, int cellWidthPixels, int cellHeightPixels) {
  const int width = block.columns * cellWidthPixels, height = block.rows * cellHeightPixels;
  std::vector<unsigned char> indices(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const int sourceY =
        y / cellHeightPixels * kCellHeight + y % cellHeightPixels * kCellHeight / cellHeightPixels;
    for (int x = 0; x < width; ++x) {
      const int sourceX =
          x / cellWidthPixels * kCellWidth + x % cellWidthPixels * kCellWidth / cellWidthPixels;
      indices[static_cast<std::size_t>(y * width + x)] =
          AttributeAt(surface, block, sourceX, sourceY);
    }
  }
  // Three bytes per attribute in index order, so attribute 5 lies at 15 to 17 and the index bytes
  // select their colour without any remapping.
  std::array<unsigned char, kAttributeCount * 3> rgb{};
  for (std::size_t a = 0; a < kAttributeCount; ++a) {
    rgb[3 * a] = static_cast<unsigned char>(palette[a] >> 16);
    rgb[3 * a + 1] = static_cast<unsigned char>(palette[a] >> 8);
    rgb[3 * a + 2] = static_cast<unsigned char>(palette[a]);
  }

  std::string image;
  // Without captures the lambda converts to the plain function pointer libsixel calls; the string
  // reaches it through the user pointer, so image must outlive output.
  auto append = [](char* data, int size, void* to) {
    static_cast<std::string*>(to)->append(data, static_cast<std::size_t>(size));
    return size;
  };
  // Both start as null so that the releases below work whichever creation fails; the dither is not
  // even tried when the output could not be made.
  sixel_output_t* output = nullptr;
  sixel_dither_t* dither = nullptr;
  if (SIXEL_SUCCEEDED(sixel_output_new(&output, append, &image, nullptr)) &&
      SIXEL_SUCCEEDED(sixel_dither_new(&dither, kAttributeCount, nullptr))) {
    sixel_output_set_palette_type(output, SIXEL_PALETTETYPE_RGB);
    sixel_dither_set_palette(dither, rgb.data());
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    // A failed encoding may already have appended some bytes, and half a sixel sequence must not
    // reach the terminal.
    if (SIXEL_FAILED(sixel_encode(indices.data(), width, height, 0, dither, output))) image.clear();
  }
  if (dither != nullptr) sixel_dither_unref(dither);
  if (output != nullptr) sixel_output_unref(output);
  return image;
}

// Defined here so that the header needs no chafa types. The canvases are made on demand and kept
// as long as the painter.
struct SymbolPainter::Chafa {
  struct Canvas {
    int columns, rows;
    ChafaPointer<ChafaCanvas> canvas;
  };
  ChafaPointer<ChafaCanvasConfig> config;
  std::vector<Canvas> canvases;

  // Reuses a canvas only when both sizes match exactly. A new one takes its size from the shared
  // configuration, which is therefore changed just before; canvases made earlier have their own
  // copy and keep their size. The returned pointer survives growth of the vector, since only the
  // owning pointers move.
  ChafaCanvas* CanvasFor(int columns, int rows) {
    for (const Canvas& c : canvases) {
      if (c.columns == columns && c.rows == rows) return c.canvas.get();
    }
    chafa_canvas_config_set_geometry(config.get(), columns, rows);
    canvases.push_back({columns, rows, ChafaPointer<ChafaCanvas>(chafa_canvas_new(config.get()))});
    return canvases.back().canvas.get();
  }
};

// With unicode false chafa_ stays null, and that null is what Paint tests to choose the
// line-drawing way.
SymbolPainter::SymbolPainter(bool unicode) {
  if (!unicode) return;
  chafa_ = std::make_unique<Chafa>();
  SingleThreaded();
  chafa_->config.reset(chafa_canvas_config_new());
  ChafaCanvasConfig* config = chafa_->config.get();
  // Chafa's cell has the surface's cell size, so a canvas pixel is a surface pixel and nothing is
  // rescaled.
  chafa_canvas_config_set_cell_geometry(config, kCellWidth, kCellHeight);
  chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
  // Dithering and preprocessing would both alter the pixels that Paint has already reduced to two
  // colours a cell.
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  ChafaPointer<ChafaSymbolMap> symbols(chafa_symbol_map_new());
  // Combining the flags yields an integer, which C++ does not turn back into the enum without the
  // cast below.
  const unsigned tags = CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_BLOCK |
                        CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_BRAILLE;
  chafa_symbol_map_add_by_tags(symbols.get(), static_cast<ChafaSymbolTags>(tags));
  chafa_canvas_config_set_symbol_map(config, symbols.get());  // the config keeps a copy
  chafa_canvas_config_set_work_factor(config, 1.0f);
  // The median picks a colour that is present among the pixels, where an average would blend ink
  // and background.
  chafa_canvas_config_set_color_extractor(config, CHAFA_COLOR_EXTRACTOR_MEDIAN);
}

// Defaulted here because the unique_ptr can only delete Chafa where its definition is complete.
SymbolPainter::~SymbolPainter() = default;

const std::vector<SymbolCell>& SymbolPainter::Paint(const DisplaySurface& surface,
                                                    const ArgbPalette& palette,
                                                    const CellBlock& block) {
  if (!chafa_) {
    PaintLineDrawing(surface, palette, block);
    return cells_;
  }
  // The pixel buffer is as wide as the canvas, not the block: 20 columns go on a canvas of 64, so
  // one row of cells takes 512 x 16 pixels.
  const int canvasColumns = CanvasColumns(block.columns);
  const int width = canvasColumns * kCellWidth;
  const int height = PixelHeight(block);
  // Cells beyond the block pad the canvas; each cell is matched on its own, and theirs are not
  // read.
  rgba_.assign(static_cast<std::size_t>(width * height * kRgbaBytes), 0xFF);
  for (int row = 0; row < block.rows; ++row) {
    for (int column = 0; column < block.columns; ++column) {
      const int x0 = column * kCellWidth, y0 = row * kCellHeight;
      const auto [background, ink] = BackgroundAndInk(surface, block, x0, y0);
      for (int dotY = 0; dotY < kCellHeight; dotY += kDotHeight) {
        for (int dotX = 0; dotX < kCellWidth; dotX += kDotWidth) {
          bool marked = false;
          // Both loops stop at the first pixel that differs from the background, as one is enough
          // to mark the dot.
          for (int dy = 0; dy < kDotHeight && !marked; ++dy) {
            for (int dx = 0; dx < kDotWidth && !marked; ++dx) {
              marked = AttributeAt(surface, block, x0 + dotX + dx, y0 + dotY + dy) != background;
            }
          }
          const std::uint32_t argb = palette[marked ? ink : background];
          for (int dy = 0; dy < kDotHeight; ++dy) {
            for (int dx = 0; dx < kDotWidth; ++dx) {
              const int x = x0 + dotX + dx, y = y0 + dotY + dy;
              PutRgba(&rgba_[static_cast<std::size_t>((y * width + x) * kRgbaBytes)], argb);
            }
          }
        }
      }
    }
  }

  ChafaCanvas* canvas = chafa_->CanvasFor(canvasColumns, block.rows);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(), width, height,
                               width * kRgbaBytes);
  // Clearing keeps the vector's capacity for the next block.
  cells_.clear();
  for (int row = 0; row < block.rows; ++row) {
    for (int column = 0; column < block.columns; ++column) {
      SymbolCell cell;
      cell.symbol = chafa_canvas_get_char_at(canvas, column, row);
      gint foreground = 0, background = 0;
      // Only columns of the block are asked for; the padding to their right is left out of the
      // result.
      chafa_canvas_get_colors_at(canvas, column, row, &foreground, &background);
      cell.foreground = static_cast<std::uint32_t>(foreground) & 0xFFFFFFu;
      cell.background = static_cast<std::uint32_t>(background) & 0xFFFFFFu;
      cells_.push_back(cell);
    }
  }
  return cells_;
}

// Counts the ink of each pixel row and column, takes the fullest of each as the candidate lines,
// and chooses the symbol from their length, their place and the edges they reach.
void SymbolPainter::PaintLineDrawing(const DisplaySurface& surface, const ArgbPalette& palette,
                                     const CellBlock& block) {
  // A pixel row (column) is a line when at least half the cell's width (height) is ink along it
  // and it reaches an edge of the cell; a cell at least half ink is filled.
  constexpr int kLineWidth = kCellWidth / 2, kLineHeight = kCellHeight / 2;
  // Half of 8 x 16 is 64 pixels.
  constexpr int kFilled = kCellWidth * kCellHeight / 2;
  // Pixel rows 0 to 4 count as the top, 5 to 10 as the middle and 11 to 15 as the bottom.
  constexpr int kNearTop = kCellHeight / 3, kNearBottom = kCellHeight - 1 - kCellHeight / 3;
  cells_.clear();
  for (int row = 0; row < block.rows; ++row) {
    for (int column = 0; column < block.columns; ++column) {
      const int x0 = column * kCellWidth, y0 = row * kCellHeight;
      const auto [background, ink] = BackgroundAndInk(surface, block, x0, y0);
      // The background is copied under a new name because C++17 lambdas cannot capture a
      // structured binding.
      auto inked = [&, back = background](int x, int y) {
        return AttributeAt(surface, block, x0 + x, y0 + y) != back;
      };
      std::array<int, kCellHeight> rowInk{};
      std::array<int, kCellWidth> columnInk{};
      int total = 0;
      for (int y = 0; y < kCellHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
          if (!inked(x, y)) continue;
          ++rowInk[static_cast<std::size_t>(y)];
          ++columnInk[static_cast<std::size_t>(x)];
          ++total;
        }
      }
      SymbolCell cell;
      cell.foreground = palette[ink] & 0xFFFFFFu;
      cell.background = palette[background] & 0xFFFFFFu;
      // max_element returns the first of equal values, so a line two pixels thick is found at its
      // upper row; the loops below then widen it. A blank cell gives row 0, which does no harm as
      // total is tested first.
      const int lineRow =
          static_cast<int>(std::max_element(rowInk.begin(), rowInk.end()) - rowInk.begin());
      const int lineColumn = static_cast<int>(std::max_element(columnInk.begin(), columnInk.end()) -
                                              columnInk.begin());
      // Where the lines meet, an arm is the part of one line beyond the other (however thick),
      // to an edge.
      int firstRow = lineRow, lastRow = lineRow, firstColumn = lineColumn, lastColumn = lineColumn;
      // With pixel rows 7 and 8 both full, lineRow is 7 and the line ends up as rows 7 to 8.
      while (firstRow > 0 && rowInk[static_cast<std::size_t>(firstRow - 1)] >= kLineWidth)
        --firstRow;
      while (lastRow < kCellHeight - 1 &&
             rowInk[static_cast<std::size_t>(lastRow + 1)] >= kLineWidth)
        ++lastRow;
      while (firstColumn > 0 && columnInk[static_cast<std::size_t>(firstColumn - 1)] >= kLineHeight)
        --firstColumn;
      while (lastColumn < kCellWidth - 1 &&
             columnInk[static_cast<std::size_t>(lastColumn + 1)] >= kLineHeight)
        ++lastColumn;
      // The crossing line must not itself cover the edge: a vertical line at column 0 inks the
      // left edge, but that is its own thickness and no arm to the left.
      const bool left = firstColumn > 0 && inked(0, lineRow);
      const bool right = lastColumn < kCellWidth - 1 && inked(kCellWidth - 1, lineRow);
      const bool up = firstRow > 0 && inked(lineColumn, 0);
      const bool down = lastRow < kCellHeight - 1 && inked(lineColumn, kCellHeight - 1);
      // Length alone is not enough; a stroke that touches neither side of the cell is no line and
      // can end as the diamond.
      const bool across = rowInk[static_cast<std::size_t>(lineRow)] >= kLineWidth &&
                          (inked(0, lineRow) || inked(kCellWidth - 1, lineRow));
      const bool downward = columnInk[static_cast<std::size_t>(lineColumn)] >= kLineHeight &&
                            (inked(lineColumn, 0) || inked(lineColumn, kCellHeight - 1));
      // The order matters: a cell at least half ink would often pass the line tests as well, so it
      // is settled before them.
      if (total == 0) {
        cell.symbol = U' ';
      } else if (total >= kFilled) {
        cell.symbol = U' ';
        // A space shows only its background, so the swap fills the cell with the ink's colour.
        std::swap(cell.foreground, cell.background);
      } else if (across && downward) {
        // Ink on row 8 from x = 3 to 7 and down column 3 from y = 8 to 15 gives counts of 5 and 8,
        // enough for both lines; only right and down reach an edge, so the corner U'┌' is drawn.
        cell.symbol = BoxCharacter(up, down, left, right);
      } else if (across) {
        cell.symbol = lineRow < kNearTop ? U'⎺' : lineRow > kNearBottom ? U'⎽' : U'─';
      } else if (downward) {
        cell.symbol = U'│';
      } else {
        cell.symbol = U'◆';
      }
      cells_.push_back(cell);
    }
  }
}

}  // namespace monitor
