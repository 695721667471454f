// How long one frame's conversion takes: 640x480 attribute indices to ARGB through the palette
// lookup, the work the window does for every frame it presents (it must stay well under 1 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/frame_conversion.h"

namespace {

void BM_ConvertFrame(benchmark::State& state) {
  std::vector<std::uint8_t> indices(monitor::kScreenWidth * monitor::kScreenHeight);
  // A busy picture: every attribute, changing from pixel to pixel.
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<std::uint8_t>((i * 7 + i / monitor::kScreenWidth) % 16);
  }
  monitor::ArgbPalette palette{};
  for (std::uint32_t a = 0; a < palette.size(); ++a)
    palette[a] = 0xFF000000u | a * 0x0F0F0Fu;
  std::vector<std::uint32_t> out(indices.size());
  for (auto _ : state) {
    monitor::ConvertFrame(indices.data(), palette, out.data(), monitor::kScreenWidth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size() * 4));
}
BENCHMARK(BM_ConvertFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
