// One frame of the surface as the window shows it: 640x480 attribute indices turned into 32-bit
// ARGB pixels through a 16-entry lookup table built from the palette's 6-bit levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace monitor
