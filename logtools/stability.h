// Frequency stability from phase data: the overlapping Allan deviation, the modified Allan
// deviation, the time deviation and the overlapping Hadamard deviation of a series of phase
// samples x(i) in seconds taken every tau0 seconds, for tau = tau0 x 1, 2, 4, 8, ...
//
// Definitions, from NIST Special Publication 1065, "Handbook of Frequency Stability Analysis",
// W. J. Riley, 2008, for N samples x(1..N), averaging factor m and tau = m tau0:
//
//   overlapping Allan variance, from phase data:
//     sigma_y^2(tau) = 1 / (2 tau^2 (N - 2m)) * sum[i = 1 .. N-2m] (x(i+2m) - 2 x(i+m) + x(i))^2
//
//   modified Allan variance, from phase data:
//     Mod sigma_y^2(tau) = 1 / (2 m^2 tau^2 (N - 3m + 1))
//         * sum[j = 1 .. N-3m+1] ( sum[i = j .. j+m-1] (x(i+2m) - 2 x(i+m) + x(i)) )^2
//
//   time variance:
//     sigma_x^2(tau) = tau^2 / 3 * Mod sigma_y^2(tau), so TDEV = tau / sqrt(3) * MDEV
//
//   overlapping Hadamard variance, from phase data:
//     H sigma_y^2(tau) = 1 / (6 tau^2 (N - 3m))
//         * sum[i = 1 .. N-3m] (x(i+3m) - 3 x(i+2m) + 3 x(i+m) - x(i))^2
//
// ADEV, MDEV, TDEV and HDEV are the square roots. A series is a list of segments, with no term
// across a segment's border; a missing sample inside a segment is NaN, and every term that would
// use one is left out while all the others are kept. The sums run over the terms kept, and N - 2m,
// N - 3m + 1 and N - 3m become the numbers of terms used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace monitor::logtools {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

struct Bounds {
  double lower = kNoValue;
  double upper = kNoValue;
};

struct StabilityRow {
  std::size_t averagingFactor = 0;  // m
  double tauSeconds = 0;
  double adev = kNoValue;  // NaN where a statistic has no term
  std::size_t adevTerms = 0;
  double mdev = kNoValue;
  double tdevSeconds = kNoValue;
  std::size_t mdevTerms = 0;  // the time deviation's too
  double hdev = kNoValue;
  std::size_t hdevTerms = 0;

  // Filled by AddConfidence: the power-law noise exponent alpha identified at this tau (2 white
  // PM, 1 flicker PM, 0 white FM, -1 flicker FM, -2 random-walk FM), each statistic's
  // equivalent degrees of freedom and the deviation's confidence interval.
  int noiseAlpha = 0;
  double adevEdf = kNoValue;
  double mdevEdf = kNoValue;  // the time deviation's too
  double hdevEdf = kNoValue;
  Bounds adevBounds;
  Bounds mdevBounds;
  Bounds tdevBounds;
  Bounds hdevBounds;
};

// A series ready for the table: its segments and, where samples are missing, a prefix count of
// them. Each row reads it alone, so rows may be worked out in any order, or side by side.
// phaseSeconds holds the segments one after another; segmentStarts the index where each begins;
// both must outlive the series.
class StabilitySeries {
 public:
  StabilitySeries(std::span<const double> phaseSeconds, std::span<const std::size_t> segmentStarts);

  // m = 1, 2, 4, ... while some segment spans 3m samples (missing ones included).
  std::vector<std::size_t> AveragingFactors() const;

  // The row for factor m; nullopt where it has no term, a statistic without a term there NaN.
  // scratch: a buffer the call may grow and reuse (the ring of prefix sums).
  // It costs O(N): the inner sums of the modified variance come from prefix sums of the second
  // differences, and a window's missing samples from the prefix count.
  std::optional<StabilityRow> Row(std::size_t m, double tau0Seconds,
                                  std::vector<double>& scratch) const;

 private:
  struct Segment {
    std::span<const double> x;
    // missingBefore[k]: missing samples among x(0 .. k-1); empty when none is missing.
    std::span<const std::uint32_t> missingBefore;
  };

  std::vector<std::uint32_t> missingBefore_;
  std::vector<Segment> segments_;
  std::size_t longest_ = 0;
};

// The rows of every factor of AveragingFactors() that has a term, one after another.
std::vector<StabilityRow> StabilityTable(std::span<const double> phaseSeconds,
                                         std::span<const std::size_t> segmentStarts,
                                         double tau0Seconds);

}  // namespace monitor::logtools
