// Turning the surface's attribute indices into the window's pixels, whole or in parts.
#include "display/frame_conversion.h"

#include <algorithm>

namespace monitor {
namespace {

// The smallest whole n with n >= numerator / denominator, for numerator >= 0, denominator > 0.
int CeilDiv(long long numerator, long long denominator) {
  // Adding denominator - 1 before the truncating division does the rounding up: 7 over 3 becomes 9
  // / 3 = 3, while the exact 6 over 3 becomes 8 / 3 = 2.
  return static_cast<int>((numerator + denominator - 1) / denominator);
}

// The window pixels first..past-1 (from the placement's edge) whose picture pixel, at
// floor(n x pictureSize / placedSize), lies in sourceFirst..sourcePast-1.
void PlacedSpan(int sourceFirst, int sourcePast, int pictureSize, int placedSize, int& first,
                int& past) {
  // floor(n x pictureSize / placedSize) reaches sourceFirst exactly when n >= sourceFirst x
  // placedSize / pictureSize, hence the ceiling. Both ends use the same formula, so one span's
  // past is the next span's first and adjoining parts leave no gap or overlap. With 640 shown as
  // 960, source 8..15 gives first 12 and past 24.
  first = CeilDiv(static_cast<long long>(sourceFirst) * placedSize, pictureSize);
  past = CeilDiv(static_cast<long long>(sourcePast) * placedSize, pictureSize);
}

}  // namespace

ArgbPalette ArgbPaletteOf(const DisplaySurface& surface) {
  ArgbPalette argb{};
  for (int a = 0; a < kAttributeCount; ++a) {
    PaletteLevels levels = surface.PaletteEntry(a);
    // Alpha is fixed at 255, with red, green and blue in the bytes below it. Levels 63, 0, 21
    // become 255, 0, 85, so the entry is 0xFFFF0055.
    argb[static_cast<std::size_t>(a)] = 0xFF000000u | EightBitLevel(levels.red) << 16 |
                                        EightBitLevel(levels.green) << 8 |
                                        EightBitLevel(levels.blue);
  }
  return argb;
}

void ConvertFrame(const std::uint8_t* indices, const ArgbPalette& palette, std::uint32_t* out,
                  std::size_t pitchPixels) {
  ConvertRect(indices, palette, kWholePicture, kWholePicture, out, pitchPixels);
}

std::vector<PixelRect> ChangedRects(const DisplaySurface& surface, std::uint64_t shownVersion) {
  // A new palette changes how unaltered indices look, which the cell stamps do not show, so no
  // smaller rectangle would do.
  if (surface.PaletteVersion() > shownVersion) return {kWholePicture};
  std::vector<PixelRect> rects;
  for (int row = 1; row <= kTextRows; ++row) {
    // The row stamp spares the 80 cell checks for a row that has not changed.
    if (surface.RowVersion(row) <= shownVersion) continue;
    // The bounds start crossed, so the first changed cell sets both of them, and a row in which
    // none is found is recognised by left still being greater than right.
    int left = kTextColumns, right = 1;
    for (int column = 1; column <= kTextColumns; ++column) {
      if (surface.CellVersion(row, column) <= shownVersion) continue;
      left = std::min(left, column);
      right = std::max(right, column);
    }
    if (left > right) continue;
    // Cells count from 1 and pixels from 0: row 3, columns 5 to 7 give x 32, y 32, width 24,
    // height 16.
    rects.push_back({(left - 1) * kCellWidth, (row - 1) * kCellHeight,
                     (right - left + 1) * kCellWidth, kCellHeight});
  }
  return rects;
}

PixelRect PlacePicture(int windowWidth, int windowHeight) {
  PixelRect placed{0, 0, windowWidth, windowHeight};
  // Cross-multiplying compares windowWidth / 640 with windowHeight / 480 without fractions. For
  // 1000x600, 480000 exceeds 384000, so height is the limit and the width becomes 384000 / 480 =
  // 800, leaving 100 pixels on each side.
  const long long widthScaled = static_cast<long long>(windowWidth) * kScreenHeight;
  const long long heightScaled = static_cast<long long>(windowHeight) * kScreenWidth;
  if (widthScaled <= heightScaled) {
    placed.height = static_cast<int>(widthScaled / kScreenWidth);
  } else {
    placed.width = static_cast<int>(heightScaled / kScreenHeight);
  }
  placed.x = (windowWidth - placed.width) / 2;
  placed.y = (windowHeight - placed.height) / 2;
  return placed;
}

PixelRect PlacedRect(const PixelRect& placement, const PixelRect& source) {
  // A very thin window can round one side to nothing: 1x100 gives height 480 / 640 = 0. The empty
  // result makes ConvertRect return before it divides by these sizes.
  if (placement.width <= 0 || placement.height <= 0) return {placement.x, placement.y, 0, 0};
  int left = 0, right = 0, top = 0, bottom = 0;
  PlacedSpan(source.x, source.x + source.width, kScreenWidth, placement.width, left, right);
  PlacedSpan(source.y, source.y + source.height, kScreenHeight, placement.height, top, bottom);
  return {placement.x + left, placement.y + top, right - left, bottom - top};
}

void ConvertRect(const std::uint8_t* indices, const ArgbPalette& palette,
                 const PixelRect& placement, const PixelRect& source, std::uint32_t* window,
                 std::size_t pitchPixels) {
  // Nothing is clipped here: source must lie within the picture, and the window buffer must hold
  // the whole placed rectangle.
  const PixelRect placed = PlacedRect(placement, source);
  if (placed.width <= 0 || placed.height <= 0) return;
  const ArgbPalette lookup = palette;  // a local copy: the window's pixels cannot alias it
  const bool oneToOne = placement.width == kScreenWidth && placement.height == kScreenHeight;
  // The picture column of each window column of the rectangle.
  std::vector<int> columns;
  // The column mapping is the same for every row, so its divisions are done once, and not at all
  // at original size.
  if (!oneToOne) {
    columns.resize(static_cast<std::size_t>(placed.width));
    for (int i = 0; i < placed.width; ++i) {
      const long long x = placed.x - placement.x + i;
      columns[static_cast<std::size_t>(i)] = static_cast<int>(x * kScreenWidth / placement.width);
    }
  }
  for (int y = placed.y; y < placed.y + placed.height; ++y) {
    // Enlarging repeats picture rows and shrinking skips some. At a height of 720, window rows 0
    // and 1 both read picture row 0, and row 2 reads row 1.
    const long long pictureY =
        static_cast<long long>(y - placement.y) * kScreenHeight / placement.height;
    const std::uint8_t* from = indices + pictureY * kScreenWidth;
    std::uint32_t* to = window + static_cast<std::size_t>(y) * pitchPixels + placed.x;
    // The mask keeps the lookup inside the table whatever a pixel holds.
    if (oneToOne) {
      // Even at original size the picture may be centred in a larger window, so the placement's
      // offset is taken off to get the picture column.
      from += placed.x - placement.x;
      for (int i = 0; i < placed.width; ++i)
        to[i] = lookup[from[i] & 0x0Fu];
    } else {
      for (int i = 0; i < placed.width; ++i)
        to[i] = lookup[from[columns[static_cast<std::size_t>(i)]] & 0x0Fu];
    }
  }
}

}  // namespace monitor
