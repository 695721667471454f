// Feeds random receiver byte streams, with ticks where the input asks for them, through Tessel's
// loop on a real surface: nothing may crash, and the cursor stays on the grid (row 1..30,
// column 1..81). The marker byte 0xFE followed by 0x00 is a tick; followed by anything else both
// bytes are received as they are.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "display/display_surface.h"
#include "link/link.h"
#include "link/settings.h"
#include "runtime/ticker.h"
#include "tessel/tessel.h"

namespace {

using namespace monitor;

constexpr std::uint8_t kTickMarker = 0xFE;

class QuietHost : public DisplayHost {
 public:
  void Open() override {}
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return ""; }
  void Bell() override {}
};

class QueueLink : public Link {
 public:
  void OpenLink(std::string_view, std::string_view) override {}
  void SendCommand(std::string_view) override {}
  int BytesWaiting() override { return static_cast<int>(incoming.size()); }
  std::uint8_t ReadByte() override {
    const std::uint8_t byte = incoming.front();
    incoming.pop_front();
    return byte;
  }
  void CloseLink() override {}
  std::deque<std::uint8_t> incoming;
};

class ManualTicker : public Ticker {
 public:
  void Start(int) override {}
  bool TakePending() override {
    const bool was = pending;
    pending = false;
    return was;
  }
  bool pending = false;
};

class FixedSettings : public SettingsSource {
 public:
  Settings ReadSettings(int) override { return {"1", "9600", 1.0f, ""}; }
};

void CheckCursor(const DisplaySurface& s) {
  if (s.CursorRow() < 1 || s.CursorRow() > kTextRows) __builtin_trap();
  if (s.CursorColumn() < 1 || s.CursorColumn() > kLineFullColumn) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietHost host;
  auto surface = std::make_unique<DisplaySurface>(host);
  FixedSettings settings;
  QueueLink link;
  ManualTicker ticker;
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
