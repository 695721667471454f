// Feeds random receiver byte streams, with ticks where the input asks for them, through Tessel's
// loop on a real surface: nothing may crash, and the cursor stays on the grid (row 1..30,
// column 1..81). The marker byte 0xFE followed by 0x00 is a tick; followed by anything else both
// bytes are received as they are.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/display_surface.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"

namespace {

using namespace monitor;
using testing::FakeDisplayHost;
using testing::FakeLink;
using testing::FakeSettings;
using testing::FakeTicker;

constexpr std::uint8_t kTickMarker = 0xFE;

void CheckCursor(const DisplaySurface& s) {
  if (s.CursorRow() < 1 || s.CursorRow() > kTextRows) __builtin_trap();
  if (s.CursorColumn() < 1 || s.CursorColumn() > kLineFullColumn) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeDisplayHost host;
  auto surface = std::make_unique<DisplaySurface>(host);
  FakeSettings settings({"1", "9600", 1.0f, ""});
  FakeLink link;
  FakeTicker ticker;
  Tessel tessel({*surface, settings, link, ticker});
  StartTessel(tessel);

  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == kTickMarker && i + 1 < size && data[i + 1] == 0) {
      ticker.pending = true;
      ++i;
    } else {
      link.incoming.push_back(data[i]);
    }
    // One pass per step, so ticks fall between bytes as they would in the real loop.
    RunTesselPass(tessel);
    CheckCursor(*surface);
  }
  while (RunTesselPass(tessel) == PassOutcome::kBusy)
    CheckCursor(*surface);
  EndTessel(tessel);
  return 0;
}
