// Cost of the display surface's busiest paths: one character written (Tessel copies the status
// page byte by byte), a scroll of the whole text region, and a box over the whole screen.
#include <benchmark/benchmark.h>

#include <string>

#include "display/display_surface.h"

namespace {

// The host parts the surface calls while drawing: none of them here.
class NullHost : public monitor::DisplayHost {
 public:
  void Open() override {}
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return ""; }
  void Bell() override {}
};

void BM_WriteOneCharacter(benchmark::State& state) {
  NullHost host;
  monitor::DisplaySurface surface{host};
  surface.OpenDisplay();
  surface.MoveCursor(10, 1);
  int column = 1;
  for (auto _ : state) {
    surface.WriteText("A");
    if (++column > monitor::kTextColumns) {  // stay on row 10: no scrolling in this figure
      surface.MoveCursor(10, 1);
      column = 1;
    }
  }
  benchmark::DoNotOptimize(surface.Pixels());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteOneCharacter);

// Each line end on row 29 moves rows 2..29 up one row and blanks row 29.
void BM_ScrollTextRegion(benchmark::State& state) {
  NullHost host;
  monitor::DisplaySurface surface{host};
  surface.OpenDisplay();
  surface.FillBox(0, 0, 639, 479, 3);
  surface.MoveCursor(29, 1);
  for (auto _ : state)
    surface.EndLine();
  benchmark::DoNotOptimize(surface.Pixels());
  state.SetBytesProcessed(state.iterations() * 28 * monitor::kCellHeight * monitor::kScreenWidth);
}
BENCHMARK(BM_ScrollTextRegion);

void BM_FillWholeScreen(benchmark::State& state) {
  NullHost host;
  monitor::DisplaySurface surface{host};
  surface.OpenDisplay();
  int attribute = 0;
  for (auto _ : state) {
    surface.FillBox(0, 0, 639, 479, attribute);
    attribute = (attribute + 1) & 15;
  }
  benchmark::DoNotOptimize(surface.Pixels());
  state.SetBytesProcessed(state.iterations() * monitor::kScreenWidth * monitor::kScreenHeight);
}
BENCHMARK(BM_FillWholeScreen);

}  // namespace

BENCHMARK_MAIN();
