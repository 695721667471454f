// Nearest-colour choice for text terminals of 8, 16 or 256 colours.
#include "terminal/terminal_colours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace monitor {
namespace {

// Maps a 24-bit colour to what a terminal of a given colour depth can show. ChooseColour takes the
// nearest palette entry, and ChooseInk also asks for contrast with the background, so the
// background has to be chosen first and passed in. For numbered colours both end in NearestIn,
// which scans a range of numbers, gets their levels from IndexedColourRgb and weighs them by
// Distance and ContrastRatio. Only the table of linear levels, built on first use, is kept between
// calls.
constexpr std::array<std::uint32_t, 16> kVgaColours = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
constexpr std::array<std::uint32_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
constexpr int kCubeStart = 16;
constexpr int kGreyStart = 232;

int Channel(std::uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFFu);
}

// The squares add up to at most 3 * 255 * 255 = 195075, which fits an int. Bits above the low 24
// are ignored.
int Distance(std::uint32_t a, std::uint32_t b) {
  int total = 0;
  for (int shift : {16, 8, 0}) {
    const int d = Channel(a, shift) - Channel(b, shift);
    total += d * d;
  }
  return total;
}

// The nearest of first..last whose contrast with backgroundRgb is at least minimumContrast (0:
// any); the nearest of all when none has it.
int NearestIn(std::uint32_t rgb, int first, int last, std::uint32_t backgroundRgb = 0,
              double minimumContrast = 0) {
  int best = -1, nearest = first;
  int bestDistance = std::numeric_limits<int>::max();
  int nearestDistance = std::numeric_limits<int>::max();
  for (int i = first; i <= last; ++i) {
    const std::uint32_t candidate = IndexedColourRgb(i);
    const int d = Distance(rgb, candidate);
    if (d < nearestDistance) {
      nearest = i;
      nearestDistance = d;
    }
    // The strict comparison lets the lowest number win a tie. Contrast costs more than distance,
    // so it is worked out only for a candidate nearer than the best so far.
    if (d < bestDistance &&
        (minimumContrast <= 0 || ContrastRatio(candidate, backgroundRgb) >= minimumContrast)) {
      best = i;
      bestDistance = d;
    }
  }
  return best >= 0 ? best : nearest;
}

// sRGB channel levels 0..255 made linear, for relative luminance.
const std::array<double, 256>& LinearLevels() {
  static const std::array<double, 256> levels = [] {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
      const double c = static_cast<double>(i) / 255.0;
      // The sRGB curve: levels 0..10 fall on its straight part, 11 and up on the power part.
      table[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return table;
  }();
  return levels;
}

double RelativeLuminance(std::uint32_t rgb) {
  const auto& linear = LinearLevels();
  return 0.2126 * linear[(rgb >> 16) & 0xFFu] + 0.7152 * linear[(rgb >> 8) & 0xFFu] +
         0.0722 * linear[rgb & 0xFFu];
}

}  // namespace

std::uint32_t IndexedColourRgb(int index) {
  if (index < kCubeStart) return kVgaColours[static_cast<std::size_t>(index & 15)];
  if (index < kGreyStart) {
    const int i = index - kCubeStart;
    // Index 196 gives i = 180 and the steps 5, 0, 0, which is 0xFF0000.
    return kCubeLevels[static_cast<std::size_t>(i / 36)] << 16 |
           kCubeLevels[static_cast<std::size_t>(i / 6 % 6)] << 8 |
           kCubeLevels[static_cast<std::size_t>(i % 6)];
  }
  // The ramp runs from level 8 at 232 to 238 at 255; pure black and white are in the cube, at 16
  // and 231.
  const auto grey = static_cast<std::uint32_t>(8 + 10 * (index - kGreyStart));
  return grey << 16 | grey << 8 | grey;
}

int Nearest256(std::uint32_t rgb) {
  return NearestIn(rgb, kCubeStart, 255);
}
int Nearest16(std::uint32_t rgb) {
  return NearestIn(rgb, 0, 15);
}
int Nearest8(std::uint32_t rgb) {
  return NearestIn(rgb, 0, 7);
}

double ContrastRatio(std::uint32_t a, std::uint32_t b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  // The 0.05 avoids a division by zero for black and sets the upper limit: 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TerminalColour ChooseInk(std::uint32_t rgb, std::uint32_t sourceBackground,
                         const TerminalColour& background, ColourDepth depth) {
  if (background.kind != TerminalColour::Kind::kIndexed) return ChooseColour(rgb, depth);
  int first = 0, last = 0;
  switch (depth) {
    case ColourDepth::k256:
      first = kCubeStart;
      last = 255;
      break;
    case ColourDepth::k16:
      last = 15;
      break;
    case ColourDepth::k8:
      last = 7;
      break;
    case ColourDepth::kNone:
    case ColourDepth::kDirect:
      return ChooseColour(rgb, depth);
  }
  // A little below the mark, so that ink exactly at it in the window is not pushed further.
  const double wanted =
      std::min(kReadableContrast, ContrastRatio(rgb & 0xFFFFFFu, sourceBackground)) - 1e-9;
  // White ink on 0xAAAAAA has a contrast of about 2.3, which becomes the mark as it is below 3.
  // With 8 colours the nearest, 7, equals the background and is passed over; 5 and 6 come next at
  // the same distance, and 5 wins with about 2.7.
  const int chosen =
      NearestIn(rgb, first, last, IndexedColourRgb(static_cast<int>(background.value)), wanted);
  return {TerminalColour::Kind::kIndexed, static_cast<std::uint32_t>(chosen)};
}

TerminalColour ChooseColour(std::uint32_t rgb, ColourDepth depth) {
  using Kind = TerminalColour::Kind;
  switch (depth) {
    case ColourDepth::kDirect:
      return {Kind::kDirect, rgb & 0xFFFFFFu};
    case ColourDepth::k256:
      return {Kind::kIndexed, static_cast<std::uint32_t>(Nearest256(rgb))};
    case ColourDepth::k16:
      return {Kind::kIndexed, static_cast<std::uint32_t>(Nearest16(rgb))};
    case ColourDepth::k8:
      return {Kind::kIndexed, static_cast<std::uint32_t>(Nearest8(rgb))};
    case ColourDepth::kNone:
      break;
  }
  // A terminal without colours gets the default kind.
  return {};
}

}  // namespace monitor
