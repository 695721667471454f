// Random bytes as a log: every line is either a record or counted as skipped, runs start in
// order inside the records, and every record holds a real minute and finite readings.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logtools/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto log = monitor::logtools::ParseLog(bytes);
  std::size_t lines = 0;
  for (char c : bytes)
    lines += c == '\n' ? 1 : 0;
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  const bool header = bytes.starts_with("UTC,EFC,PPS\r\n") || bytes.starts_with("UTC,EFC,PPS\n");
  if (log.records.size() + log.skippedLines + (header ? 1 : 0) != lines) std::abort();
  for (std::size_t r = 0; r < log.runStarts.size(); ++r) {
    if (log.runStarts[r] >= log.records.size()) std::abort();
    if (r > 0 && log.runStarts[r] <= log.runStarts[r - 1]) std::abort();
  }
  if (!log.records.empty() && log.runStarts.front() != 0) std::abort();
  for (const auto& record : log.records) {
    if (record.utcSeconds % 60 != 0) std::abort();
    if (!std::isfinite(record.efc) || !std::isfinite(record.ppsSeconds)) std::abort();
  }
  return 0;
}
