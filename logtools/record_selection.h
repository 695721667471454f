// The records a command works on: those in the --from/--to range of UTC, without the readings in
// holdover when --skip-holdover asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "logtools/log_reader.h"

namespace monitor::logtools {

struct RecordSelection {
  std::optional<std::int64_t> fromMilliseconds;  // the first UTC kept
  std::optional<std::int64_t> toMilliseconds;    // the first UTC no longer kept
  bool skipHoldover = false;
  // A picture breaks its line where records were left out; the statistics do not, since the time
  // grid marks them as missing samples and keeps the terms around them.
  bool runBreaksWhereLeftOut = false;

  bool Any() const { return fromMilliseconds || toMilliseconds || skipHoldover; }
};

struct SelectedLog {
  LogContents log;
  std::size_t outsideRange = 0;  // records left out by --from/--to
  std::size_t inHoldover = 0;    // records left out by --skip-holdover
};

// A record's UTC in milliseconds since 1970 (z3801.log: the start of its minute).
std::int64_t RecordMilliseconds(const LogRecord& record);

SelectedLog SelectRecords(LogContents log, const RecordSelection& selection);

}  // namespace monitor::logtools
