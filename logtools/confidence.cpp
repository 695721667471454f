// Noise identification, degrees of freedom and chi-squared bounds.
#include "logtools/confidence.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace monitor::logtools {
namespace {

constexpr std::size_t kFewestToIdentify = 30;
constexpr int kMostDifferences = 2;  // enough to tell random-walk FM
constexpr double kStationaryDelta = 0.25;
constexpr std::size_t kMostLagsSummed = 4096;

// The phase decimated by m, segment after segment with a NaN between two (no pair across the
// border), differenced d times: each value handed to f in turn, worked out afresh on each walk
// rather than kept, so that the noise at small m costs no buffer of the series' size.
template <typename F>
void ForEachDifference(std::span<const double> phaseSeconds,
                       std::span<const std::size_t> segmentStarts, std::size_t m, int d, F f) {
  double last[kMostDifferences + 1] = {};  // the last value of each order below d
  bool seen[kMostDifferences + 1] = {};
  auto push = [&](double v) {
    for (int order = 0; order < d; ++order) {
      const double previous = last[order];
      const bool had = seen[order];
      last[order] = v;
      seen[order] = true;
      if (!had) return;
      v = v - previous;  // NaN where either is missing
    }
    f(v);
  };
  for (std::size_t r = 0; r < segmentStarts.size(); ++r) {
    const std::size_t end =
        r + 1 < segmentStarts.size() ? segmentStarts[r + 1] : phaseSeconds.size();
    if (r > 0) push(kNoValue);
    for (std::size_t i = segmentStarts[r]; i < end; i += m)
      push(phaseSeconds[i]);
  }
}

// The lag-1 autocorrelation of the valid neighbours of ForEachDifference's values; NaN without
// two such pairs.
double LagOneAutocorrelation(std::span<const double> phaseSeconds,
                             std::span<const std::size_t> segmentStarts, std::size_t m, int d) {
  double sum = 0;
  std::size_t count = 0;
  ForEachDifference(phaseSeconds, segmentStarts, m, d, [&](double v) {
    if (std::isnan(v)) return;
    sum += v;
    ++count;
  });
  if (count < 3) return kNoValue;
  const double mean = sum / static_cast<double>(count);
  double numerator = 0;
  double denominator = 0;
  bool any = false;
  double previous = 0;
  ForEachDifference(phaseSeconds, segmentStarts, m, d, [&](double v) {
    if (any && !std::isnan(previous)) {
      const double a = previous - mean;
      denominator += a * a;
      if (!std::isnan(v)) numerator += a * (v - mean);
    }
    any = true;
    previous = v;
  });
  if (any && !std::isnan(previous)) {
    const double a = previous - mean;
    denominator += a * a;
  }
  if (!(denominator > 0)) return kNoValue;
  return numerator / denominator;
}

// The generalized autocovariance of phase with power-law exponent alpha, up to a constant factor
// (which cancels in the degrees of freedom).
double PhaseAutocovariance(double t, int alpha) {
  const double a = std::abs(t);
  switch (alpha) {
    case 2:
      return -a;
    case 1:
      return a == 0 ? 0 : t * t * std::log(a);
    case 0:
      return a * a * a;
    case -1:
      return a == 0 ? 0 : -t * t * t * t * std::log(a);
    default:
      return -a * a * a * a * a;
  }
}

// The autocovariance of the phase as the estimator sees it. The modified variance averages it
// over tau (f = 1); the unmodified ones take it sample by sample (f = 0: at an instant, where the
// noise allows it, alpha <= 0; else averaged over one sample, f = m), which is the generalized
// autocovariance of the integrated phase differenced twice over 1/f.
double SampledAutocovariance(double t, double f, int alpha) {
  if (f == 0) return PhaseAutocovariance(t, alpha + 2);
  return f * f *
         (2 * PhaseAutocovariance(t, alpha) - PhaseAutocovariance(t - 1 / f, alpha) -
          PhaseAutocovariance(t + 1 / f, alpha));
}

// The autocovariance at lag t (in units of tau) of the d-th differences, spaced tau, of the
// sampled phase.
double DifferenceAutocovariance(double t, double f, int alpha, int d) {
  auto sx = [&](double u) { return SampledAutocovariance(u, f, alpha); };
  if (d == 2) return 6 * sx(t) - 4 * (sx(t - 1) + sx(t + 1)) + (sx(t - 2) + sx(t + 2));
  return 20 * sx(t) - 15 * (sx(t - 1) + sx(t + 1)) + 6 * (sx(t - 2) + sx(t + 2)) -
         (sx(t - 3) + sx(t + 3));
}

// The natural logarithm of the chi-squared density.
double LogChiSquaredDensity(double x, double dof) {
  const double a = dof / 2;
  return (a - 1) * std::log(x) - x / 2 - a * std::log(2.0) - std::lgamma(a);
}

}  // namespace

std::optional<int> IdentifyNoise(std::span<const double> phaseSeconds,
                                 std::span<const std::size_t> segmentStarts, std::size_t m) {
  std::size_t valid = 0;
  ForEachDifference(phaseSeconds, segmentStarts, m, 0,
                    [&](double v) { valid += std::isnan(v) ? 0 : 1; });
  if (valid < kFewestToIdentify) return std::nullopt;
  for (int d = 0;; ++d) {
    const double r1 = LagOneAutocorrelation(phaseSeconds, segmentStarts, m, d);
    if (std::isnan(r1)) return std::nullopt;
    const double delta = r1 / (1 + r1);
    if (delta < kStationaryDelta || d == kMostDifferences) {
      // Phase data: alpha = 2 + p with p = -2 (delta + d).
      const double alpha = 2 - 2 * (delta + d);
      return static_cast<int>(std::clamp(std::round(alpha), -2.0, 2.0));
    }
  }
}

std::string_view NoiseName(int alpha) {
  switch (alpha) {
    case 2:
      return "white PM";
    case 1:
      return "flicker PM";
    case 0:
      return "white FM";
    case -1:
      return "flicker FM";
    default:
      return "RW FM";
  }
}

double EquivalentDegreesOfFreedom(Estimator estimator, int alpha, std::size_t m,
                                  std::size_t terms) {
  if (terms == 0 || m == 0) return kNoValue;
  alpha = std::clamp(alpha, -2, 2);
  const int d = estimator == Estimator::kOverlappingHadamard ? 3 : 2;
  const double factor = static_cast<double>(m);
  double f = alpha <= 0 ? 0 : factor;
  if (estimator == Estimator::kModifiedAllan && m > 1) f = 1;
  // The terms are one sample apart; those (d + 1) tau apart or more share no sample.
  const double count = static_cast<double>(terms);
  const std::size_t lags = std::min(terms, static_cast<std::size_t>(d + 1) * m);
  auto r = [&](std::size_t j) {
    return DifferenceAutocovariance(static_cast<double>(j) / factor, f, alpha, d);
  };
  // Beyond kMostLagsSummed lags, every stride-th is taken for stride lags, but for the whole
  // multiples of tau, where the autocovariance of white and flicker PM has narrow peaks: each of
  // those stands for itself, its neighbours for the rest of its stride.
  std::size_t stride = 1;
  while (lags / stride > kMostLagsSummed)
    stride *= 2;
  const double strideWeight = static_cast<double>(stride);
  const double r0 = r(0);
  const double last = r(lags);
  double overlaps = 0;
  for (std::size_t j = stride; j < lags; j += stride) {
    double weight = strideWeight;
    if (stride > 1) {
      if (j % m == 0) {
        weight = 1;
      } else if ((j + stride) % m == 0 || (j - stride) % m == 0) {
        weight = strideWeight + (strideWeight - 1) / 2;
      }
    }
    const double rj = r(j);
    overlaps += weight * (1 - static_cast<double>(j) / count) * rj * rj;
  }
  const double sum = r0 * r0 + (1 - static_cast<double>(lags) / count) * last * last + 2 * overlaps;
  return count * r0 * r0 / sum;
}

double RegularizedLowerGamma(double a, double x) {
  if (x <= 0) return 0;
  const double logPrefix = a * std::log(x) - x - std::lgamma(a);
  constexpr double kEpsilon = 1e-15;
  constexpr int kMostIterations = 100000;
  if (x < a + 1) {
    // The series x^a e^-x / Gamma(a + 1) * sum x^n / ((a + 1) ... (a + n)).
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n < kMostIterations; ++n) {
      term *= x / (a + n);
      sum += term;
      if (term < sum * kEpsilon) break;
    }
    return std::min(1.0, sum * std::exp(logPrefix));
  }
  // The continued fraction of the upper function Q, by the modified Lentz method.
  constexpr double kTiny = 1e-300;
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double dd = 1 / b;
  double h = dd;
  for (int i = 1; i < kMostIterations; ++i) {
    const double an = -i * (i - a);
    b += 2;
    dd = an * dd + b;
    if (std::abs(dd) < kTiny) dd = kTiny;
    c = b + an / c;
    if (std::abs(c) < kTiny) c = kTiny;
    dd = 1 / dd;
    const double delta = dd * c;
    h *= delta;
    if (std::abs(delta - 1) < kEpsilon) break;
  }
  return std::max(0.0, 1 - std::exp(logPrefix) * h);
}

double ChiSquaredQuantile(double p, double dof) {
  // Wilson and Hilferty's normal approximation to start from, then Newton steps on P, kept inside
  // a bracket that bisection narrows whenever a step would leave it.
  const double z = std::sqrt(2.0) * [&] {
    // The inverse error function of 2p - 1, by Newton steps on erf.
    double w = 0;
    for (int i = 0; i < 60; ++i) {
      const double e = std::erf(w) - (2 * p - 1);
      const double step = e / (2 / std::sqrt(std::acos(-1.0)) * std::exp(-w * w));
      w -= std::clamp(step, -1.0, 1.0);
      if (std::abs(step) < 1e-14) break;
    }
    return w;
  }();
  const double k = 2 / (9 * dof);
  double x = dof * std::pow(std::max(1e-10, 1 - k + z * std::sqrt(k)), 3);
  double low = 0;
  double high = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 200; ++i) {
    const double error = RegularizedLowerGamma(dof / 2, x / 2) - p;
    if (error > 0) {
      high = x;
    } else {
      low = x;
    }
    double next = x - error / std::exp(LogChiSquaredDensity(x, dof));
    if (!(next > low && next < high)) next = std::isinf(high) ? 2 * x + 1 : (low + high) / 2;
    if (std::abs(next - x) <= 1e-13 * x) return next;
    x = next;
  }
  return x;
}

Bounds DeviationBounds(double deviation, double edf, double confidence) {
  if (std::isnan(deviation) || !(edf > 0)) return {};
  const double tail = (1 - confidence) / 2;
  const double variance = deviation * deviation;
  return {std::sqrt(edf * variance / ChiSquaredQuantile(1 - tail, edf)),
          std::sqrt(edf * variance / ChiSquaredQuantile(tail, edf))};
}

void AddConfidence(std::vector<StabilityRow>& rows, std::span<const std::optional<int>> noise,
                   double confidence) {
  int alpha = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    StabilityRow& row = rows[i];
    if (i < noise.size() && noise[i]) alpha = *noise[i];
    const std::size_t m = row.averagingFactor;
    row.noiseAlpha = alpha;
    row.adevEdf = EquivalentDegreesOfFreedom(Estimator::kOverlappingAllan, alpha, m, row.adevTerms);
    row.mdevEdf = EquivalentDegreesOfFreedom(Estimator::kModifiedAllan, alpha, m, row.mdevTerms);
    row.hdevEdf =
        EquivalentDegreesOfFreedom(Estimator::kOverlappingHadamard, alpha, m, row.hdevTerms);
    row.adevBounds = DeviationBounds(row.adev, row.adevEdf, confidence);
    row.mdevBounds = DeviationBounds(row.mdev, row.mdevEdf, confidence);
    const double tdevScale = row.tauSeconds / std::sqrt(3.0);
    row.tdevBounds = {row.mdevBounds.lower * tdevScale, row.mdevBounds.upper * tdevScale};
    row.hdevBounds = DeviationBounds(row.hdev, row.hdevEdf, confidence);
  }
}

void AddConfidence(std::vector<StabilityRow>& rows, std::span<const double> phaseSeconds,
                   std::span<const std::size_t> segmentStarts, double confidence) {
  std::vector<std::optional<int>> noise;
  for (const StabilityRow& row : rows)
    noise.push_back(IdentifyNoise(phaseSeconds, segmentStarts, row.averagingFactor));
  AddConfidence(rows, noise, confidence);
}

}  // namespace monitor::logtools
