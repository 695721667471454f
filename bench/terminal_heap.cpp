// Quillet's heap in the text terminal over many chart wraps, in seconds: its logic against the
// simulator's exchange in-process, a tick as soon as the last one's answers are handled, and the
// terminal frame rendered after every tick (a 1-second tick gives each tick a frame of its own,
// as here). At each chart wrap (636 rotations) it prints the heap in use, the main arena and the
// resident memory; a run of months needs them level from the first wrap on.
//
//     build/bin/terminal_heap [ROTATIONS]     (default 636 x 6)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

#include "quillet/quillet.h"
#include "sim/exchange.h"
#include "terminal/terminal_frame.h"

namespace monitor {
namespace {

constexpr long kRotationsPerWrap = 636;  // one pixel column a rotation, columns 2..638
constexpr int kTicksPerRotation = 6;
constexpr double kSimulatedUnixStart = 1.8e9;

class NoDisplay : public DisplayHost {
 public:
  void Open() override {}
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return ""; }
  void Bell() override {}
};

class FixedSettings : public SettingsSource {
 public:
  Settings ReadSettings(int) override { return {"1", "9600", 1.0f, "0"}; }
};

class TickOnDemand : public Ticker {
 public:
  void Start(int) override {}
  bool TakePending() override { return std::exchange(pending, false); }
  bool pending = false;
};

class NoLog : public LogSink {
 public:
  void Open() override {}
  void Write(std::string_view) override {}
  void Close() override {}
};

// The simulator's exchange behind the link: every answer is there as soon as its command is sent.
class ExchangeLink : public Link {
 public:
  explicit ExchangeLink(sim::Exchange& exchange) : exchange_(exchange) {}
  void OpenLink(std::string_view, std::string_view) override {}
  void SendCommand(std::string_view command) override {
    exchange_.Receive(std::string(command) + "\r", nowSeconds);
    while (auto emission = exchange_.TakeNext(nowSeconds + 60)) {
      for (char c : emission->bytes)
        waiting_.push_back(static_cast<std::uint8_t>(c));
    }
  }
  int BytesWaiting() override { return static_cast<int>(waiting_.size()); }
  std::uint8_t ReadByte() override {
    const std::uint8_t byte = waiting_.front();
    waiting_.pop_front();
    return byte;
  }
  void CloseLink() override {}
  double nowSeconds = 0;

 private:
  sim::Exchange& exchange_;
  std::deque<std::uint8_t> waiting_;
};

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace
}  // namespace monitor

int main(int argc, char** argv) {
  using namespace monitor;
  const long rotations = argc > 1 ? std::atol(argv[1]) : 6 * kRotationsPerWrap;
  NoDisplay display;
  DisplaySurface surface(display);
  FixedSettings settings;
  sim::Exchange exchange(sim::ExchangeOptions{}, kSimulatedUnixStart);
  ExchangeLink link(exchange);
  TickOnDemand ticker;
  NoLog log;
  Quillet q({surface, settings, link, ticker, log});
  TerminalFrame frame(AnsiSequences(256), {ColourDepth::kDirect, PixelMode::kSymbols, true},
                      "Quillet");
  frame.Resize(kTextRows, kTextColumns);
  StartQuillet(q);

  std::printf("%8s %6s %14s %14s %10s %14s\n", "rotation", "wraps", "heap in use B", "arena B",
              "RSS kB", "frame bytes");
  std::size_t frameBytes = 0;
  for (long tick = 0; tick <= rotations * kTicksPerRotation; ++tick) {
    if (tick % (kRotationsPerWrap * kTicksPerRotation) == 0) {
      const struct mallinfo2 heap = mallinfo2();
      const long rotation = tick / kTicksPerRotation;
      std::printf("%8ld %6ld %14zu %14zu %10ld %14zu\n", rotation, rotation / kRotationsPerWrap,
                  heap.uordblks, heap.arena + heap.hblkhd, ResidentKilobytes(), frameBytes);
    }
    link.nowSeconds = static_cast<double>(tick);
    ticker.pending = true;
    do {
      RunQuilletPass(q);
    } while (link.BytesWaiting() > 0);
    frameBytes += frame.Render(surface).size();
  }
  EndQuillet(q);
  return 0;
}
