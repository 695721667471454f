// Turning the surface's attribute indices into the window's ARGB pixels.
#include "display/frame_conversion.h"

namespace monitor {

ArgbPalette ArgbPaletteOf(const DisplaySurface& surface) {
  ArgbPalette argb{};
  for (int a = 0; a < kAttributeCount; ++a) {
    PaletteLevels levels = surface.PaletteEntry(a);
    argb[static_cast<std::size_t>(a)] = 0xFF000000u | EightBitLevel(levels.red) << 16 |
                                        EightBitLevel(levels.green) << 8 |
                                        EightBitLevel(levels.blue);
  }
  return argb;
}

void ConvertFrame(const std::uint8_t* indices, const ArgbPalette& palette, std::uint32_t* out,
                  std::size_t pitchPixels) {
  for (int y = 0; y < kScreenHeight; ++y) {
    const std::uint8_t* from = indices + static_cast<std::size_t>(y) * kScreenWidth;
    std::uint32_t* to = out + static_cast<std::size_t>(y) * pitchPixels;
    // The mask keeps the lookup inside the table whatever a pixel holds.
    for (int x = 0; x < kScreenWidth; ++x)
      to[x] = palette[from[x] & 0x0Fu];
  }
}

}  // namespace monitor
