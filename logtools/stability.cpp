// The stability table: one pass over each segment per averaging factor and statistic.
#include "logtools/stability.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/huge_pages.h"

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

// A segment as a pass reads it.
struct SegmentView {
  std::span<const double> x;
  // missingBefore[k]: missing samples among x(0 .. k-1); empty when none is missing.
  std::span<const std::uint32_t> missingBefore;

  bool Complete(std::size_t begin, std::size_t end) const {
    return missingBefore.empty() || missingBefore[end] == missingBefore[begin];
  }
};

// The sums of one pass.
struct PassSums {
  double adev = 0, mdev = 0, hdev = 0;
  double running = 0;  // the prefix sum of the second differences so far
  std::size_t adevTerms = 0, mdevTerms = 0, hdevTerms = 0;
};

// Steps [begin, end) of factor m's pass over segment s (see AddSegment). Each step's kind is a
// template argument, not a test in the step: kThird where a third difference starts at it,
// kWindow where a modified variance's window ends with it, kMissing where the segment has missing
// samples. So the steps that make up almost all of a pass test nothing but NaN.
template <bool kThird, bool kWindow, bool kMissing>
void Steps(const SegmentView& s, std::size_t m, std::size_t begin, std::size_t end, double* p,
           std::size_t mask, PassSums& sums) {
  // Local sums in registers: stores to p could otherwise alias them and put a memory round trip
  // in every step.
  PassSums local = sums;
  const double* const v = s.x.data();
  for (std::size_t i = begin; i < end; ++i) {
    const double d = v[i + 2 * m] - 2 * v[i + m] + v[i];
    if constexpr (kThird) {
      const double t = v[i + 3 * m] - 3 * v[i + 2 * m] + 3 * v[i + m] - v[i];
      if (!std::isnan(t)) {
        local.hdev += t * t;
        ++local.hdevTerms;
      }
    }
    if (!std::isnan(d)) {
      local.adev += d * d;
      ++local.adevTerms;
      local.running = local.running + d;
    }
    p[(i + 1) & mask] = local.running;
    if constexpr (kWindow) {
      const std::size_t j = i + 1 - m;
      if (!kMissing || s.Complete(j, j + 3 * m)) {
        const double inner = local.running - p[j & mask];
        local.mdev += inner * inner;
        ++local.mdevTerms;
      }
    }
  }
  sums = local;
}

// The steps of a pass in their three stretches: the third differences run one step shorter than
// the second ones, and the modified variance's window j ends with step j + m - 1.
template <bool kMissing>
void Pass(const SegmentView& s, std::size_t m, std::size_t differences, std::size_t thirds,
          double* p, std::size_t mask, PassSums& sums) {
  const std::size_t windowsFrom = std::min(m - 1, differences);
  if (thirds <= windowsFrom) {
    Steps<true, false, kMissing>(s, m, 0, thirds, p, mask, sums);
    Steps<false, false, kMissing>(s, m, thirds, windowsFrom, p, mask, sums);
    Steps<false, true, kMissing>(s, m, windowsFrom, differences, p, mask, sums);
  } else {
    Steps<true, false, kMissing>(s, m, 0, windowsFrom, p, mask, sums);
    Steps<true, true, kMissing>(s, m, windowsFrom, thirds, p, mask, sums);
    Steps<false, true, kMissing>(s, m, thirds, differences, p, mask, sums);
  }
}

// Adds segment s's terms for factor m. prefix is scratch, a ring of the last prefix sums
// P(k) = d(0) + ... + d(k-1) of the second differences d(i) = x(i+2m) - 2 x(i+m) + x(i), a
// difference with a missing sample counted as 0 (no window that holds one is used): a window's
// inner sum P(j + m) - P(j) needs only the last m + 1 of them, so the ring stays in the cache
// where a whole array would be a stream of stores through memory. Summing the second differences,
// not the phase, keeps the values small, so a phase offset or a steady frequency offset costs no
// digits.
void AddSegment(const SegmentView& s, std::size_t m, std::vector<double>& prefix, Sums& sums) {
  const std::span<const double> x = s.x;
  if (x.size() < 2 * m + 1) return;
  const std::size_t differences = x.size() - 2 * m;
  const std::size_t thirds = x.size() > 3 * m ? x.size() - 3 * m : 0;
  // A power of two above m, so that k & mask takes P(k)'s place.
  const std::size_t ring = std::bit_ceil(m + 1);
  prefix.resize(ring);
  prefix[0] = 0;
  const std::size_t mask = ring - 1;
  PassSums pass;
  if (s.missingBefore.empty()) {
    Pass<false>(s, m, differences, thirds, prefix.data(), mask, pass);
  } else {
    Pass<true>(s, m, differences, thirds, prefix.data(), mask, pass);
  }
  sums.adev += pass.adev;
  sums.adevTerms += pass.adevTerms;
  sums.mdev += pass.mdev;
  sums.mdevTerms += pass.mdevTerms;
  sums.hdev += pass.hdev;
  sums.hdevTerms += pass.hdevTerms;
}

double Deviation(double sum, double scale, std::size_t terms) {
  return terms == 0 ? kNoValue : std::sqrt(sum / (scale * static_cast<double>(terms)));
}

}  // namespace

StabilitySeries::StabilitySeries(std::span<const double> phaseSeconds,
                                 std::span<const std::size_t> segmentStarts) {
  const bool anyMissing =
      std::any_of(phaseSeconds.begin(), phaseSeconds.end(), [](double x) { return std::isnan(x); });
  for (std::size_t r = 0; r < segmentStarts.size(); ++r) {
    const std::size_t end =
        r + 1 < segmentStarts.size() ? segmentStarts[r + 1] : phaseSeconds.size();
    segments_.push_back({phaseSeconds.subspan(segmentStarts[r], end - segmentStarts[r]), {}});
    longest_ = std::max(longest_, segments_.back().x.size());
  }
  if (anyMissing) {
    // One count per sample and one per segment end, so that each segment has its own span.
    missingBefore_.reserve(phaseSeconds.size() + segments_.size());
    AdviseHugePages(missingBefore_.data(), missingBefore_.capacity() * sizeof(std::uint32_t));
    for (Segment& s : segments_) {
      const std::size_t first = missingBefore_.size();
      missingBefore_.push_back(0);
      for (double x : s.x)
        missingBefore_.push_back(missingBefore_.back() + (std::isnan(x) ? 1 : 0));
      s.missingBefore = std::span<const std::uint32_t>(missingBefore_).subspan(first);
    }
  }
}

std::vector<std::size_t> StabilitySeries::AveragingFactors() const {
  std::vector<std::size_t> factors;
  for (std::size_t m = 1; 3 * m <= longest_; m *= 2)
    factors.push_back(m);
  return factors;
}

std::optional<StabilityRow> StabilitySeries::Row(std::size_t m, double tau0Seconds,
                                                 std::vector<double>& scratch) const {
  Sums sums;
  for (const Segment& s : segments_)
    AddSegment({s.x, s.missingBefore}, m, scratch, sums);
  if (sums.adevTerms + sums.mdevTerms + sums.hdevTerms == 0) return std::nullopt;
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
  return row;
}

std::vector<StabilityRow> StabilityTable(std::span<const double> phaseSeconds,
                                         std::span<const std::size_t> segmentStarts,
                                         double tau0Seconds) {
  const StabilitySeries series(phaseSeconds, segmentStarts);
  std::vector<StabilityRow> rows;
  std::vector<double> scratch;
  for (std::size_t m : series.AveragingFactors()) {
    if (auto row = series.Row(m, tau0Seconds, scratch)) rows.push_back(*row);
  }
  return rows;
}

}  // namespace monitor::logtools
