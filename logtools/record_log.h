// Quillet's record log: a header "UTC,QUERY,REPLY,VALUE,STEP" (again where a run starts, when
// appending), then one line per reading handled, every line ending with CR LF:
//   2026-12-21T17:40:03.123Z,:PTIM:TINT?,"-1.234E-08",-1.234e-08,1
// UTC when the reply's line end came (milliseconds), the query of the poll step, the raw reply in
// double quotes (a quote inside doubled), the value stored (a number; for step 4 the time code in
// double quotes), the poll step 0-5 (0 EFC, 1 1PPS time interval, 2 satellites tracked, 3 holdover
// duration, 4 time code, 5 satellites visible). A holdover reading above 0 means holdover.
// ParseLog makes each 1PPS reading a record, with the EFC and holdover readings that came before
// it. A line that is not a reading is counted as skipped but cuts no run: each reading has its
// own time, so the time grid finds what is missing. A header line is not skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor::logtools {

inline constexpr std::string_view kRecordLogHeader = "UTC,QUERY,REPLY,VALUE,STEP";

inline constexpr int kEfcStep = 0;
inline constexpr int kTimeIntervalStep = 1;
inline constexpr int kHoldoverStep = 3;
inline constexpr int kTimeCodeStep = 4;

struct Reading {
  std::int64_t utcMilliseconds = 0;
  int step = 0;
  double value = 0;  // for steps other than the time code's
};

// One line without its line end; nullopt unless every field is as the format says.
std::optional<Reading> ParseReadingLine(std::string_view line);

}  // namespace monitor::logtools
