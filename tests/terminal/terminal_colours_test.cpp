// Colours on terminals of few colours, over the palettes Quillet and Tessel really set up: every
// ink stays readable on every background it can be drawn on (contrast 3:1, or its own contrast in
// the window where that is lower), at 8, 16 and 256 colours.
#include "terminal/terminal_colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "display/frame_conversion.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"
#include "tests/support/quillet_rig.h"

namespace monitor {
namespace {

// Measures the terminal colours chosen for every ink and background pair of two real palettes.
// Each palette is read from the surface after its program has started over fake devices, so a
// change to a program's startup colours is tested without editing this file. The background is
// chosen first, because the ink is then chosen against the background as shown, not as asked for.
// The fixed pairs check ContrastRatio by itself, since the sweep uses it as its measure.
ArgbPalette QuilletPalette() {
  testing::QuilletRig rig;
  StartQuillet(rig.q);
  return ArgbPaletteOf(rig.surface);
}

ArgbPalette TesselPalette() {
  testing::FakeDisplayHost host;
  DisplaySurface surface(host);
  testing::FakeSettings settings;
  testing::FakeLink link;
  testing::FakeTicker ticker;
  Tessel tessel{{surface, settings, link, ticker}};
  StartTessel(tessel);
  return ArgbPaletteOf(surface);
}

TEST(TerminalColours, ContrastRatioOfKnownPairs) {
  // White over black is (1 + 0.05) / (0 + 0.05) = 21, the highest ratio there is, and swapping the
  // colours must not change it.
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0xAAAAAA, 0xAAAAAA), 1.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x767676, 0xFFFFFF), 4.54, 0.01);
}

TEST(TerminalColours, InkStaysReadableOnItsBackgroundInTheProgramsPalettes) {
  const struct {
    const char* program;
    ArgbPalette palette;
  } programs[] = {{"Quillet", QuilletPalette()}, {"Tessel", TesselPalette()}};
  for (const auto& program : programs) {
    for (const auto& [depth, colours] :
         {std::pair{ColourDepth::k8, 8}, std::pair{ColourDepth::k16, 16},
          std::pair{ColourDepth::k256, 256}}) {
      for (std::size_t inkAttribute = 0; inkAttribute < 16; ++inkAttribute) {
        for (std::size_t backAttribute = 0; backAttribute < 16; ++backAttribute) {
          // The mask drops the alpha byte, so 0xFFAA5500 becomes 0xAA5500.
          const std::uint32_t ink = program.palette[inkAttribute] & 0xFFFFFFu;
          const std::uint32_t back = program.palette[backAttribute] & 0xFFFFFFu;
          const TerminalColour shownBack = ChooseColour(back, depth);
          const TerminalColour shownInk = ChooseInk(ink, back, shownBack, depth);
          const double inWindow = ContrastRatio(ink, back);
          // At these three depths value is a palette index, so it must be turned into RGB before
          // it can be measured.
          const double shown = ContrastRatio(IndexedColourRgb(static_cast<int>(shownInk.value)),
                                             IndexedColourRgb(static_cast<int>(shownBack.value)));
          // The bound follows the window when that is lower: an ink equal to its background has
          // ratio 1 and need only reach 1. The 1e-6 absorbs rounding.
          EXPECT_GE(shown, std::min(kReadableContrast, inWindow) - 1e-6)
              << program.program << " in " << colours << " colours: ink " << inkAttribute << " on "
              << backAttribute;
          // Where the nearest colour already reads, it is the one chosen.
          const TerminalColour nearest = ChooseColour(ink, depth);
          // Guards against changing an ink needlessly: a replacement is accepted only where the
          // nearest colour falls short of the same bound.
          if (ContrastRatio(IndexedColourRgb(static_cast<int>(nearest.value)),
                            IndexedColourRgb(static_cast<int>(shownBack.value))) >=
              std::min(kReadableContrast, inWindow)) {
            EXPECT_EQ(shownInk, nearest);
          }
        }
      }
    }
  }
}

TEST(TerminalColours, FullColourTerminalsGetTheColoursThemselves) {
  // Grey on cream is only about 2.3:1, below the readable limit, so getting the grey back
  // unchanged shows that direct colour skips the adjustment.
  const TerminalColour back = ChooseColour(0xFFFFD7, ColourDepth::kDirect);
  EXPECT_EQ(ChooseInk(0xAAAAAA, 0xFFFFD7, back, ColourDepth::kDirect),
            (TerminalColour{TerminalColour::Kind::kDirect, 0xAAAAAA}));
  // Without colours the result is the default TerminalColour, whatever ink is asked for here.
  EXPECT_EQ(ChooseInk(0xAAAAAA, 0xFFFFD7, {}, ColourDepth::kNone), TerminalColour{});
}

}  // namespace
}  // namespace monitor
