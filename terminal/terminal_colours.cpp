// Nearest-colour choice for text terminals of 8, 16 or 256 colours.
#include "terminal/terminal_colours.h"

#include <array>
#include <limits>

namespace monitor {
namespace {

constexpr std::array<std::uint32_t, 16> kVgaColours = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
constexpr std::array<std::uint32_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
constexpr int kCubeStart = 16;
constexpr int kGreyStart = 232;

int Channel(std::uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFFu);
}

int Distance(std::uint32_t a, std::uint32_t b) {
  int total = 0;
  for (int shift : {16, 8, 0}) {
    const int d = Channel(a, shift) - Channel(b, shift);
    total += d * d;
  }
  return total;
}

int NearestIn(std::uint32_t rgb, int first, int last) {
  int best = first;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = first; i <= last; ++i) {
    const int d = Distance(rgb, IndexedColourRgb(i));
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

std::uint32_t IndexedColourRgb(int index) {
  if (index < kCubeStart) return kVgaColours[static_cast<std::size_t>(index & 15)];
  if (index < kGreyStart) {
    const int i = index - kCubeStart;
    return kCubeLevels[static_cast<std::size_t>(i / 36)] << 16 |
           kCubeLevels[static_cast<std::size_t>(i / 6 % 6)] << 8 |
           kCubeLevels[static_cast<std::size_t>(i % 6)];
  }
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
  return {};
}

}  // namespace monitor
