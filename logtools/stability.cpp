// The stability table: one pass over each run per averaging factor.
#include "logtools/stability.h"

#include <algorithm>
#include <cmath>

namespace monitor::logtools {
namespace {

struct Sums {
  double adev = 0;  // of squared second differences
  std::size_t adevTerms = 0;
  double mdev = 0;  // of squared inner sums
  std::size_t mdevTerms = 0;
};

// Adds run x's terms for factor m. prefix is scratch: prefix[k] = d(0) + ... + d(k-1) for the
// second differences d(i) = x(i+2m) - 2 x(i+m) + x(i). Summing the second differences, not the
// phase, keeps the values small, so a phase offset or a steady frequency offset costs no digits.
void AddRun(std::span<const double> x, std::size_t m, std::vector<double>& prefix, Sums& sums) {
  if (x.size() < 2 * m + 1) return;
  const std::size_t differences = x.size() - 2 * m;
  prefix.resize(differences + 1);
  prefix[0] = 0;
  for (std::size_t i = 0; i < differences; ++i) {
    const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
    sums.adev += d * d;
    prefix[i + 1] = prefix[i] + d;
  }
  sums.adevTerms += differences;
  if (x.size() < 3 * m) return;
  const std::size_t windows = x.size() - 3 * m + 1;
  for (std::size_t j = 0; j < windows; ++j) {
    const double inner = prefix[j + m] - prefix[j];
    sums.mdev += inner * inner;
  }
  sums.mdevTerms += windows;
}

}  // namespace

std::vector<StabilityRow> StabilityTable(std::span<const double> phaseSeconds,
                                         std::span<const std::size_t> runStarts,
                                         double tau0Seconds) {
  std::vector<std::span<const double>> runs;
  std::size_t longest = 0;
  for (std::size_t r = 0; r < runStarts.size(); ++r) {
    const std::size_t end = r + 1 < runStarts.size() ? runStarts[r + 1] : phaseSeconds.size();
    runs.push_back(phaseSeconds.subspan(runStarts[r], end - runStarts[r]));
    longest = std::max(longest, runs.back().size());
  }

  std::vector<StabilityRow> rows;
  std::vector<double> prefix;
  for (std::size_t m = 1; 3 * m <= longest; m *= 2) {
    Sums sums;
    for (const auto& run : runs)
      AddRun(run, m, prefix, sums);
    const double factor = static_cast<double>(m);
    const double tau = factor * tau0Seconds;
    StabilityRow row;
    row.averagingFactor = m;
    row.tauSeconds = tau;
    row.adevTerms = sums.adevTerms;
    row.mdevTerms = sums.mdevTerms;
    row.adev = std::sqrt(sums.adev / (2 * tau * tau * static_cast<double>(sums.adevTerms)));
    row.mdev = std::sqrt(sums.mdev /
                         (2 * factor * factor * tau * tau * static_cast<double>(sums.mdevTerms)));
    row.tdevSeconds = tau / std::sqrt(3.0) * row.mdev;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace monitor::logtools
