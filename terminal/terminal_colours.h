// Colours as a text terminal can show them: 24-bit where it says it has them, else the nearest of
// its 256, 16 or 8 colours that keeps ink readable on its background. Pure.
#pragma once

#include <cstdint>

namespace monitor {

enum class ColourDepth : std::uint8_t { kNone, k8, k16, k256, kDirect };

// A colour as sent to the terminal: one of its numbered colours or 24-bit RGB (0xRRGGBB).
struct TerminalColour {
  enum class Kind : std::uint8_t { kDefault, kIndexed, kDirect };
  Kind kind = Kind::kDefault;
  std::uint32_t value = 0;
  bool operator==(const TerminalColour&) const = default;
};

// The nearest colour by squared RGB distance. Of a 256-colour terminal only 16..255 are used (the
// 6x6x6 cube and the grey ramp have the same levels everywhere; 0..15 follow the user's theme).
// The 16 and 8 colours are taken at their VGA levels, which the default palette matches exactly.
int Nearest256(std::uint32_t rgb);
int Nearest16(std::uint32_t rgb);
int Nearest8(std::uint32_t rgb);

TerminalColour ChooseColour(std::uint32_t rgb, ColourDepth depth);

// Ink, as in the window, needs this contrast with its background to stay readable.
inline constexpr double kReadableContrast = 3.0;

// The WCAG 2 contrast ratio of two colours (0xRRGGBB): 1 (the same) to 21 (black and white).
double ContrastRatio(std::uint32_t a, std::uint32_t b);

// The colour for ink rgb drawn on sourceBackground, on a terminal that shows that background as
// background (ChooseColour's choice): the nearest of its colours whose contrast with it is at
// least kReadableContrast, or at least the ink's own contrast with sourceBackground where that is
// lower (ink meant faint stays faint). Few colours map many onto one (white on white on 8).
TerminalColour ChooseInk(std::uint32_t rgb, std::uint32_t sourceBackground,
                         const TerminalColour& background, ColourDepth depth);

// The 8-bit RGB (0xRRGGBB) of a terminal colour number 0..255 at the levels used above.
std::uint32_t IndexedColourRgb(int index);

}  // namespace monitor
