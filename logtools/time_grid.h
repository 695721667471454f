// The samples of a log on a time grid: records are expected tau0 (6 x the poll interval) apart,
// so a hole in time that the grid explains is a run of missing samples, and what it cannot
// explain is a break that no term may span.
//
// Each record gives a window of time in which its sample was taken: its logged minute in
// z3801.log, a second either side of its time in the record log (a quarter of tau0 at most). Along
// a segment the records are placed greedily on the earliest slot t0 + k tau0 that every window seen
// so far allows, so that where a minute holds fewer records than the poll allows the missing
// samples come at the end of that minute; where skipped lines of z3801.log come between two
// records, the samples they held are placed there as missing as far as the windows allow (a line
// holds one, or two when a lost reply made it run on). A record that no later slot allows (a minute
// with more records than the poll allows, a record log's time off the grid), UTC going backwards,
// or a hole too long to be believed (beyond four missing samples per record and 100000 in all)
// starts a new segment. In the record log, where the window
// bounds leave no slot, they widen by a thousandth of tau0 per slot, so that a poll clock a little
// off from UTC is followed; in z3801.log they never widen, so that a minute can hold no extra
// record. A second pass places each segment's records backwards on their latest slots: a record
// whose earliest and latest slots differ (a minute that lost samples does not say which) is left
// out as a missing sample, so that no term uses a sample in the wrong place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "logtools/log_reader.h"

namespace monitor::logtools {

struct Hole {
  std::int64_t afterUtcSeconds = 0;  // the UTC of the record before it
  std::size_t samples = 0;
};

struct SampleSeries {
  std::vector<double> phaseSeconds;  // NaN where a sample is missing
  std::vector<std::size_t> segmentStarts;
  std::size_t missingSamples = 0;    // the records left out below among them
  std::size_t uncertainSamples = 0;  // records left out, their place not known for sure
  std::size_t gridBreaks = 0;        // segments started by the grid, not by a skipped line
  std::vector<Hole> biggestHoles;    // the largest few, largest first
};

inline constexpr std::size_t kHolesNamed = 3;

SampleSeries PlaceOnGrid(const LogContents& log, double tau0Seconds);

// The record log's sample interval from its spacing: the median time between neighbouring 1PPS
// readings, as 6 x a whole poll interval of 1 to 86400 seconds; nullopt for a z3801.log (whose
// minutes do not tell it) or with fewer than two readings in a row.
std::optional<double> SampleIntervalFromSpacing(const LogContents& log);

}  // namespace monitor::logtools
