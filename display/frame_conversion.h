// The surface as the window shows it: which parts changed since the frame last shown (from the
// surface's change stamps), where the 640x480 picture lies in a window of any size (scaled with
// its aspect ratio kept, nearest neighbour), and the attribute indices of a part turned into the
// window's 32-bit pixels through a 16-entry lookup table built from the palette's 6-bit levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/display_surface.h"

namespace monitor {

using ArgbPalette = std::array<std::uint32_t, kAttributeCount>;

// A 6-bit level as an 8-bit one: round(level x 255 / 63), so 0 gives 0 and 63 gives 255.
constexpr std::uint32_t EightBitLevel(std::uint8_t level) {
  return (static_cast<std::uint32_t>(level) * 255u + 31u) / 63u;
}

ArgbPalette ArgbPaletteOf(const DisplaySurface& surface);

// Writes kScreenWidth x kScreenHeight pixels to out, rows pitchPixels apart.
void ConvertFrame(const std::uint8_t* indices, const ArgbPalette& palette, std::uint32_t* out,
                  std::size_t pitchPixels);

// Pixels x..x+width-1, y..y+height-1.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

inline constexpr PixelRect kWholePicture{0, 0, kScreenWidth, kScreenHeight};

// What must be shown again after the frame of version `shownVersion`: nothing when no cell
// changed since; the whole picture after a palette change; otherwise one rectangle for each text
// row with a changed cell, from its leftmost to its rightmost changed cell.
std::vector<PixelRect> ChangedRects(const DisplaySurface& surface, std::uint64_t shownVersion);

// Where the picture lies in a window of windowWidth x windowHeight: as large as fits with the
// aspect ratio kept, centred; the rest of the window is black.
PixelRect PlacePicture(int windowWidth, int windowHeight);

// The window pixels that show the picture's pixels in `source` under `placement`: those whose
// nearest picture pixel lies in it. Pixel by pixel the same however the picture is cut into parts.
PixelRect PlacedRect(const PixelRect& placement, const PixelRect& source);

// Draws the picture's pixels in `source` into the window's pixels (`window`, rows pitchPixels
// apart) as `placement` shows them: PlacedRect(placement, source) is written, nothing else.
void ConvertRect(const std::uint8_t* indices, const ArgbPalette& palette,
                 const PixelRect& placement, const PixelRect& source, std::uint32_t* window,
                 std::size_t pitchPixels);

}  // namespace monitor
