// The stability table: one pass over each segment per averaging factor and statistic.
#include "logtools/stability.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace monitor::logtools {
namespace {

struct Sums {
  double adev = 0;  // of squared second differences
  std::size_t adevTerms = 0;
  double mdev = 0;  // of squared inner sums
  std::size_t mdevTerms = 0;
  double hdev = 0;  // of squared third differences
  std::size_t hdevTerms = 0;
};

struct Segment {
  std::span<const double> x;
  // missingBefore[k]: missing samples among x(0 .. k-1); empty when none is missing.
  std::span<const std::uint32_t> missingBefore;

  bool Complete(std::size_t begin, std::size_t end) const {
    return missingBefore.empty() || missingBefore[end] == missingBefore[begin];
  }
};

// Adds segment s's terms for factor m. prefix is scratch: prefix[k] = d(0) + ... + d(k-1) for the
// second differences d(i) = x(i+2m) - 2 x(i+m) + x(i), a difference with a missing sample counted
// as 0 (no window that holds one is used). Summing the second differences, not the phase, keeps
// the values small, so a phase offset or a steady frequency offset costs no digits.
void AddSegment(const Segment& s, std::size_t m, std::vector<double>& prefix, Sums& sums) {
  const std::span<const double> x = s.x;
  if (x.size() < 2 * m + 1) return;
  const std::size_t differences = x.size() - 2 * m;
  prefix.resize(differences + 1);
  // Local sums and a running prefix in registers: stores to prefix could otherwise alias them
  // and put a memory round trip in every step.
  double adev = 0, mdev = 0, hdev = 0, running = 0;
  std::size_t adevTerms = 0, mdevTerms = 0, hdevTerms = 0;
  double* const p = prefix.data();
  const double* const v = x.data();
  p[0] = 0;
  // The third differences run one step shorter than the second ones; the modified variance's
  // window j ends with prefix[j + m], so it is summed as soon as that is known.
  const std::size_t thirds = x.size() > 3 * m ? x.size() - 3 * m : 0;
  for (std::size_t i = 0; i < differences; ++i) {
    const double d = v[i + 2 * m] - 2 * v[i + m] + v[i];
    if (i < thirds) {
      const double t = v[i + 3 * m] - 3 * v[i + 2 * m] + 3 * v[i + m] - v[i];
      if (!std::isnan(t)) {
        hdev += t * t;
        ++hdevTerms;
      }
    }
    if (!std::isnan(d)) {
      adev += d * d;
      ++adevTerms;
      running = running + d;
    }
    p[i + 1] = running;
    if (i + 1 >= m) {
      const std::size_t j = i + 1 - m;
      if (s.Complete(j, j + 3 * m)) {
        const double inner = running - p[j];
        mdev += inner * inner;
        ++mdevTerms;
      }
    }
  }
  sums.adev += adev;
  sums.adevTerms += adevTerms;
  sums.mdev += mdev;
  sums.mdevTerms += mdevTerms;
  sums.hdev += hdev;
  sums.hdevTerms += hdevTerms;
}

double Deviation(double sum, double scale, std::size_t terms) {
  return terms == 0 ? kNoValue : std::sqrt(sum / (scale * static_cast<double>(terms)));
}

}  // namespace

std::vector<StabilityRow> StabilityTable(std::span<const double> phaseSeconds,
                                         std::span<const std::size_t> segmentStarts,
                                         double tau0Seconds) {
  std::vector<std::uint32_t> missingBefore;
  const bool anyMissing =
      std::any_of(phaseSeconds.begin(), phaseSeconds.end(), [](double x) { return std::isnan(x); });
  std::vector<Segment> segments;
  std::size_t longest = 0;
  for (std::size_t r = 0; r < segmentStarts.size(); ++r) {
    const std::size_t end =
        r + 1 < segmentStarts.size() ? segmentStarts[r + 1] : phaseSeconds.size();
    segments.push_back({phaseSeconds.subspan(segmentStarts[r], end - segmentStarts[r]), {}});
    longest = std::max(longest, segments.back().x.size());
  }
  if (anyMissing) {
    // One count per sample and one per segment end, so that each segment has its own span.
    missingBefore.reserve(phaseSeconds.size() + segments.size());
    for (Segment& s : segments) {
      const std::size_t first = missingBefore.size();
      missingBefore.push_back(0);
      for (double x : s.x)
        missingBefore.push_back(missingBefore.back() + (std::isnan(x) ? 1 : 0));
      s.missingBefore = std::span<const std::uint32_t>(missingBefore).subspan(first);
    }
  }

  std::vector<StabilityRow> rows;
  std::vector<double> prefix;
  for (std::size_t m = 1; 3 * m <= longest; m *= 2) {
    Sums sums;
    for (const Segment& s : segments)
      AddSegment(s, m, prefix, sums);
    if (sums.adevTerms + sums.mdevTerms + sums.hdevTerms == 0) continue;
    const double factor = static_cast<double>(m);
    const double tau = factor * tau0Seconds;
    StabilityRow row;
    row.averagingFactor = m;
    row.tauSeconds = tau;
    row.adevTerms = sums.adevTerms;
    row.mdevTerms = sums.mdevTerms;
    row.hdevTerms = sums.hdevTerms;
    row.adev = Deviation(sums.adev, 2 * tau * tau, sums.adevTerms);
    row.mdev = Deviation(sums.mdev, 2 * factor * factor * tau * tau, sums.mdevTerms);
    row.tdevSeconds = tau / std::sqrt(3.0) * row.mdev;
    row.hdev = Deviation(sums.hdev, 6 * tau * tau, sums.hdevTerms);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace monitor::logtools
