// The stability table with its confidence, its rows worked out side by side on a few threads:
// each row and each noise identification is the same call into the pure core whatever thread
// makes it, and each result has its own place, so the table is the same for any thread count.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "logtools/stability.h"

namespace monitor::logtools {

// The threads worth using here: the processors the command may run on, at most 8 (the table has
// about twenty rows and noise identifications of a pass over the series each; past 8 threads the
// costliest of them, alone, sets the time).
std::size_t TableThreads();

// StabilityTable, then AddConfidence with the noise identified at each row's factor, on threads
// threads (1: all on the calling one).
std::vector<StabilityRow> StabilityTableWithConfidence(std::span<const double> phaseSeconds,
                                                       std::span<const std::size_t> segmentStarts,
                                                       double tau0Seconds, double confidence,
                                                       std::size_t threads);

}  // namespace monitor::logtools
