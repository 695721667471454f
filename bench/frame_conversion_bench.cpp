// What one frame costs the window. Three figures:
//  - BM_ConvertFrame: the whole 640x480 picture turned into ARGB pixels through the palette.
//  - BM_StreamingFrame: one frame of a receiver streaming at 19200 bit/s (32 bytes of its status
//    page through Tessel, about what arrives between two frames at 60 a second), converted and
//    shown in a real SDL window (needs DISPLAY; bench/frame starts a private Xvfb). "Time" is the
//    wall time per frame; "CPU" is this process's CPU time. changed:1, every page differs from
//    the one before in every letter (as after a tick sent the cursor to the top mid-page, the
//    costliest case); changed:0, each page is the one before but for a clock digit.
//  - BM_IdleFrame: the same without any change: what a frame costs when nothing is to be shown.
//  - BM_BellByte: a BEL byte written to the surface, in a flood of them.
// Run: bench/frame   (or DISPLAY=:N build/bin/frame_conversion_bench)
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/status_answer.h"
#include "display/display_surface.h"
#include "display/frame_conversion.h"
#include "link/link.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"
#include "window/sdl_host.h"

namespace {

using namespace monitor;

constexpr std::size_t kBytesPerFrame = 1920 / 60;

void BM_ConvertFrame(benchmark::State& state) {
  std::vector<std::uint8_t> indices(kScreenWidth * kScreenHeight);
  // A busy picture: every attribute, changing from pixel to pixel.
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<std::uint8_t>((i * 7 + i / kScreenWidth) % 16);
  }
  ArgbPalette palette{};
  for (std::uint32_t a = 0; a < palette.size(); ++a)
    palette[a] = 0xFF000000u | a * 0x0F0F0Fu;
  std::vector<std::uint32_t> out(indices.size());
  for (auto _ : state) {
    ConvertFrame(indices.data(), palette, out.data(), kScreenWidth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size() * 4));
}
BENCHMARK(BM_ConvertFrame)->Unit(benchmark::kMicrosecond);

// Status pages from memory, endlessly; a digit of each page's clock moves so pages differ, and
// with everyPageNew every letter of each page differs from the page before.
struct PageLink : Link {
  void OpenLink(std::string_view, std::string_view) override {}
  void SendCommand(std::string_view) override {}
  int BytesWaiting() override { return 1; }
  std::uint8_t ReadByte() override {
    if (next == answer.size()) {
      next = 0;
      char& second = answer[answer.find("UTC 17:56:4") + 11];
      second = second == '9' ? '0' : static_cast<char>(second + 1);
      ++pages;
    }
    // The page's lines, not the echo or the prompt, in the other case.
    const bool inPage = next >= answer.find('\n') && next < answer.rfind('\n');
    const char c = answer[next++];
    const bool swap =
        everyPageNew && pages % 2 == 1 && inPage && std::isalpha(static_cast<unsigned char>(c));
    return static_cast<std::uint8_t>(swap ? c ^ 0x20 : c);
  }
  bool everyPageNew = false;
  std::size_t pages = 0;
  void CloseLink() override {}
  std::string answer = StatusAnswer();
  std::size_t next = 0;
};

// One window for both window figures: opening one per run would measure the X server's start.
struct Window {
  Window() {
    host.AttachSurface(&surface);
    StartTessel(tessel);
    ticker.pending = true;  // the first tick clears the splash
    RunTesselPass(tessel);
    host.PresentNow();
  }
  SdlHost host{"frame_conversion_bench"};
  DisplaySurface surface{host};
  testing::FakeSettings settings{{"1", "19200", 10.0f, ""}};
  PageLink link;
  testing::FakeTicker ticker;
  Tessel tessel{{surface, settings, link, ticker}};
};

Window* SharedWindow(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs DISPLAY (bench/frame starts a private Xvfb)");
    return nullptr;
  }
  static Window* window = new Window;  // lives until the program ends
  return window;
}

void BM_StreamingFrame(benchmark::State& state) {
  Window* w = SharedWindow(state);
  if (w == nullptr) return;
  w->link.everyPageNew = state.range(0) != 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBytesPerFrame; ++i)
      RunTesselPass(w->tessel);
    w->host.PresentNow();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamingFrame)
    ->ArgName("changed")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_IdleFrame(benchmark::State& state) {
  Window* w = SharedWindow(state);
  if (w == nullptr) return;
  w->host.PresentNow();
  for (auto _ : state)
    w->host.PresentNow();
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A BEL byte on the main loop while a noisy line sends them without end: the bell's own thread
// opens the device and rings at most four times a second.
void BM_BellByte(benchmark::State& state) {
  Window* w = SharedWindow(state);
  if (w == nullptr) return;
  for (auto _ : state)
    w->surface.WriteText("\a");
}
BENCHMARK(BM_BellByte);

}  // namespace

BENCHMARK_MAIN();
