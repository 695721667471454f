// Cost of one readout field from FormatUsing (the exact decimal expansion dominates) and of
// adding a full record line to the log buffer.
#include <benchmark/benchmark.h>

#include <string_view>

#include "numbers/format_using.h"
#include "quillet/log.h"

namespace {

// Times FormatUsing on four masks and values, then a log line built from six calls. Each formatted
// result goes through DoNotOptimize, so the compiler cannot drop the work being timed.
void BM_FormatEfc(benchmark::State& state) {
  double value = 1234.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(monitor::FormatUsing("+########", value));
    value += 1.0;
  }
}
BENCHMARK(BM_FormatEfc);

void BM_FormatTimeIntervalNs(benchmark::State& state) {
  double value = -2.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(monitor::FormatUsing("+####.#", value));
    // 0.1 has no exact binary form, so -2.25 expands briefly but the sums after it run to many
    // more decimals.
    value += 0.1;
  }
}
BENCHMARK(BM_FormatTimeIntervalNs);

void BM_FormatTracked(benchmark::State& state) {
  float value = 7.0f;
  for (auto _ : state)
    benchmark::DoNotOptimize(monitor::FormatUsing("##", value));
}
BENCHMARK(BM_FormatTracked);

void BM_FormatLargestDouble(benchmark::State& state) {
  for (auto _ : state) {
    // The largest finite double has 309 digits before the point, so this is the longest whole part
    // to expand.
    benchmark::DoNotOptimize(monitor::FormatUsing("+########", 1.7976931348623157e308));
  }
}
BENCHMARK(BM_FormatLargestDouble);

class NullSink : public monitor::LogSink {
 public:
  void Open() override {}
  // Takes only the pointer, so the figure holds the log's own work and no device cost.
  void Write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  void Close() override {}
};

void BM_LogRecordLine(benchmark::State& state) {
  NullSink sink;
  monitor::Log log(sink);
  log.CreateLog();
  for (auto _ : state) {
    // The pieces make 12 + 1 + 8 + 1 + 9 = 31 characters before the line end.
    log.AppendLog("201207041530");
    log.AppendLog(",");
    log.AppendLog("+0012345");
    log.AppendLog(",");
    log.AppendLog("+2.50E-09");
    log.EndLogLine();
  }
  log.CloseLog();
}
BENCHMARK(BM_LogRecordLine);

}  // namespace

BENCHMARK_MAIN();
