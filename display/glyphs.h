// The 8x16 font: one glyph per character code, generated at build time from GNU Unifont.
// A glyph row is one byte, most significant bit leftmost.
#pragma once

#include <array>
#include <cstdint>

namespace monitor {

using Glyph = std::array<std::uint8_t, 16>;
extern const std::array<Glyph, 256> kGlyphs;

}  // namespace monitor
