// Leaving records out while keeping the runs that skipped lines cut.
#include "logtools/record_selection.h"

#include <utility>

namespace monitor::logtools {

// Filters records by time and holdover and rebuilds the run starts for those kept. SelectRecords
// walks the records in order, carrying a pending run start and the samples skipped before it until
// a record is kept, so a run that loses its first records still starts at its first kept one.
std::int64_t RecordMilliseconds(const LogRecord& record) {
  return record.utcSeconds * 1000 + record.utcMillisecond;
}

SelectedLog SelectRecords(LogContents log, const RecordSelection& selection) {
  SelectedLog selected;
  if (!selection.Any()) {
    selected.log = std::move(log);
    return selected;
  }
  LogContents& kept = selected.log;
  kept.format = log.format;
  kept.skippedLines = log.skippedLines;
  std::size_t nextRun = 0;
  bool runStartPending = false;
  std::size_t samplesSkipped = 0;
  for (std::size_t i = 0; i < log.records.size(); ++i) {
    // Run starts must rise strictly: a repeated index would never match again and block all later
    // ones.
    if (nextRun < log.runStarts.size() && log.runStarts[nextRun] == i) {
      runStartPending = true;
      if (nextRun < log.samplesSkippedBeforeRun.size()) {
        samplesSkipped += log.samplesSkippedBeforeRun[nextRun];
      }
      ++nextRun;
    }
    const LogRecord& record = log.records[i];
    const std::int64_t utc = RecordMilliseconds(record);
    if ((selection.fromMilliseconds && utc < *selection.fromMilliseconds) ||
        (selection.toMilliseconds && utc >= *selection.toMilliseconds)) {
      ++selected.outsideRange;
      runStartPending |= selection.runBreaksWhereLeftOut;
      continue;
    }
    if (selection.skipHoldover && record.inHoldover) {
      ++selected.inHoldover;
      runStartPending |= selection.runBreaksWhereLeftOut;
      continue;
    }
    // With runs at 0 and 3 and records 2 and 3 left out, record 4 starts a run at kept index 2.
    if (runStartPending || kept.records.empty()) {
      kept.runStarts.push_back(kept.records.size());
      kept.samplesSkippedBeforeRun.push_back(kept.records.empty() ? 0 : samplesSkipped);
    }
    samplesSkipped = 0;
    runStartPending = false;
    kept.records.push_back(record);
  }
  return selected;
}

}  // namespace monitor::logtools
