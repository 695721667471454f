// Random bytes as a log: in z3801.log every line is either a record or counted as skipped, runs
// start in order inside the records, and every record holds a real minute and finite readings;
// in a record log every record is a 1PPS reading with a finite value. Either way the records go
// through the time grid and the stability table without fault. A z3801.log cut in three parts at
// line starts, parsed apart and joined, gives the same records, runs and skipped lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "logtools/log_reader.h"
#include "logtools/record_log.h"
#include "logtools/stability.h"
#include "logtools/time_grid.h"

namespace {

using namespace monitor::logtools;

// The first line start at or after at.
std::size_t LineStartFrom(std::string_view bytes, std::size_t at) {
  if (at == 0) return 0;
  const std::size_t end = bytes.find('\n', at - 1);
  return end == std::string_view::npos ? bytes.size() : end + 1;
}

void CheckParts(std::string_view bytes, const LogContents& whole) {
  const std::size_t cuts[] = {0, LineStartFrom(bytes, bytes.size() / 3),
                              LineStartFrom(bytes, bytes.size() * 2 / 3), bytes.size()};
  std::vector<std::size_t> slices;
  std::size_t capacity = 0;
  std::vector<std::size_t> lineEnds;
  for (int k = 0; k < 3; ++k) {
    const std::string_view part = bytes.substr(cuts[k], cuts[k + 1] - cuts[k]);
    slices.push_back(capacity);
    lineEnds.push_back(static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')));
    capacity += lineEnds.back();
  }
  std::vector<LogRecord> storage(capacity);
  std::vector<LogPart> parts;
  for (int k = 0; k < 3; ++k) {
    LogParser parser(std::span<LogRecord>(storage).subspan(slices[k], lineEnds[k]), cuts[k] == 0);
    parser.Feed(bytes.substr(cuts[k], cuts[k + 1] - cuts[k]));
    parts.push_back(parser.FinishPart(cuts[k + 1] == bytes.size()));
    if (parts.back().spoilt) std::abort();
  }
  const LogContents joined = JoinLogParts(std::move(storage), slices, parts);
  if (joined.records.size() != whole.records.size()) std::abort();
  for (std::size_t i = 0; i < whole.records.size(); ++i) {
    const LogRecord& a = joined.records[i];
    const LogRecord& b = whole.records[i];
    if (a.utcSeconds != b.utcSeconds || std::memcmp(&a.efc, &b.efc, sizeof a.efc) != 0 ||
        std::memcmp(&a.ppsSeconds, &b.ppsSeconds, sizeof a.ppsSeconds) != 0) {
      std::abort();
    }
  }
  if (joined.runStarts != whole.runStarts ||
      joined.samplesSkippedBeforeRun != whole.samplesSkippedBeforeRun ||
      joined.skippedLines != whole.skippedLines) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    CheckParts(bytes, log);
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
