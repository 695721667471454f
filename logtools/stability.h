// Frequency stability from phase data: the overlapping Allan deviation, the modified Allan
// deviation and the time deviation of a series of phase samples x(i) in seconds taken every tau0
// seconds, for tau = tau0 x 1, 2, 4, 8, ...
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
// ADEV, MDEV and TDEV are the square roots. A series with gaps is a list of runs with no gap
// inside: a term is formed only from samples of one run, the sums run over the terms of every
// run, and N - 2m and N - 3m + 1 become the numbers of terms used.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace monitor::logtools {

struct StabilityRow {
  std::size_t averagingFactor = 0;  // m
  double tauSeconds = 0;
  double adev = 0;
  std::size_t adevTerms = 0;
  double mdev = 0;
  double tdevSeconds = 0;
  std::size_t mdevTerms = 0;  // the time deviation's too
};

// The rows for m = 1, 2, 4, ... as long as at least one run holds 3m samples, so that every
// statistic has at least one term (the terms columns show how far each row can be trusted).
// phaseSeconds holds the runs one after another; runStarts the index where each begins.
// Each row costs O(N): the inner sums of the modified variance come from prefix sums of the
// second differences.
std::vector<StabilityRow> StabilityTable(std::span<const double> phaseSeconds,
                                         std::span<const std::size_t> runStarts,
                                         double tau0Seconds);

}  // namespace monitor::logtools
