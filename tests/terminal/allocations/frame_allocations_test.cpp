// What a long run allocates must reach a ceiling. A frame with pixel cells (a chart trace moving
// right, a whole chart drawn again) once made a libchafa canvas for every block, some 300
// allocations each, and the heap of a run of hours crept with that churn; a warm frame now makes
// only the few that chafa's drawing itself takes. malloc is replaced in this binary to count
// calls, libchafa's and glib's included; under the sanitizers, which replace it themselves, the
// test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "terminal/terminal_frame.h"
#include "tests/support/fakes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MONITOR_MALLOC_REPLACED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MONITOR_MALLOC_REPLACED 0
#endif
#endif
#ifndef MONITOR_MALLOC_REPLACED
#define MONITOR_MALLOC_REPLACED 1
#endif

namespace {
std::atomic<long> allocationCalls{0};
}  // namespace

#if MONITOR_MALLOC_REPLACED
// glibc's own allocator under its exported names; these replace the public ones.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void free(void* pointer) {
  __libc_free(pointer);
}
}
#endif

namespace monitor {
namespace {

constexpr int kChartTop = 16, kChartBottom = 319;  // rows 2..20, as Quillet's chart

struct Chart {
  testing::FakeDisplayHost host;
  DisplaySurface surface{host};
  // 256 colours: their sequences are short enough never to need the heap themselves.
  TerminalFrame frame{
      AnsiSequences(256), {ColourDepth::k256, PixelMode::kSymbols, true}, "Quillet"};
  long renderCalls = 0;
  long frames = 0;

  Chart() {
    surface.OpenDisplay();
    frame.Resize(kTextRows, kTextColumns);
  }
  void Render() {
    const long before = allocationCalls.load();
    frame.Render(surface);
    renderCalls += allocationCalls.load() - before;
    ++frames;
  }
  // One pixel column a frame across the chart, marks at several heights and a bar.
  void Sweep() {
    for (int x = 2; x < 639; ++x) {
      surface.PutPixel(x, kChartTop + (x * 7) % 280, 14);
      surface.PutPixel(x, kChartTop + 150 + (x % 40), 9);
      surface.DrawLine(x, kChartBottom - (x % 60), x, kChartBottom, 10);
      Render();
    }
  }
  // The chart screen drawn again from scratch, as at the right edge.
  void Redraw() {
    surface.FillBox(0, kChartTop, 639, kChartBottom, 1);
    surface.DrawLine(0, kChartTop, 639, kChartTop, 15);
    Render();
  }
};

TEST(FrameAllocations, AWarmFrameWithPixelCellsAllocatesNextToNothing) {
  if (!MONITOR_MALLOC_REPLACED) GTEST_SKIP() << "malloc belongs to the sanitizer here";
  Chart chart;
  chart.Sweep();
  chart.Redraw();
  ASSERT_GT(chart.renderCalls, 0) << "the count works";
  chart.renderCalls = chart.frames = 0;
  chart.Sweep();
  chart.Redraw();
  chart.Sweep();
  // chafa takes a few for each canvas it draws; a frame here draws one to six.
  constexpr long kMostPerFrame = 60;
  EXPECT_LE(chart.renderCalls, kMostPerFrame * chart.frames)
      << chart.renderCalls << " allocations in " << chart.frames << " warm frames";
}

}  // namespace
}  // namespace monitor
