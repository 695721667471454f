// Random bytes as a log: in z3801.log every line is either a record or counted as skipped, runs
// start in order inside the records, and every record holds a real minute and finite readings;
// in a record log every record is a 1PPS reading with a finite value. Either way the records go
// through the time grid and the stability table without fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logtools/log_reader.h"
#include "logtools/record_log.h"
#include "logtools/stability.h"
#include "logtools/time_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor::logtools;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto log = ParseLog(bytes);
  std::size_t lines = 0;
  for (char c : bytes)
    lines += c == '\n' ? 1 : 0;
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  for (std::size_t r = 0; r < log.runStarts.size(); ++r) {
    if (log.runStarts[r] >= log.records.size()) std::abort();
    if (r > 0 && log.runStarts[r] <= log.runStarts[r - 1]) std::abort();
  }
  if (!log.records.empty() && log.runStarts.front() != 0) std::abort();
  if (log.samplesSkippedBeforeRun.size() != log.runStarts.size()) std::abort();
  if (log.format == LogFormat::kRecordLog) {
    if (!bytes.starts_with(kRecordLogHeader)) std::abort();
    if (log.records.size() + log.skippedLines > lines || log.runStarts.size() > 1) std::abort();
    for (const auto& record : log.records) {
      if (record.utcMillisecond > 999 || !std::isfinite(record.ppsSeconds)) std::abort();
    }
  } else {
    const bool header = bytes.starts_with("UTC,EFC,PPS\r\n") || bytes.starts_with("UTC,EFC,PPS\n");
    if (log.records.size() + log.skippedLines + (header ? 1 : 0) != lines) std::abort();
    for (const auto& record : log.records) {
      if (record.utcSeconds % 60 != 0) std::abort();
      if (!std::isfinite(record.efc) || !std::isfinite(record.ppsSeconds)) std::abort();
    }
  }
  const SampleSeries series = PlaceOnGrid(log, 6);
  std::size_t present = 0;
  for (double x : series.phaseSeconds)
    present += std::isnan(x) ? 0 : 1;
  if (present + series.uncertainSamples != log.records.size()) std::abort();
  if (present + series.missingSamples != series.phaseSeconds.size()) std::abort();
  StabilityTable(series.phaseSeconds, series.segmentStarts, 6);
  return 0;
}
