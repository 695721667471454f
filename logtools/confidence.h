// How far each figure of the stability table can be trusted: the noise type at each tau by the
// lag-1 autocorrelation method (W. J. Riley and C. A. Greenhall, "Power law noise identification
// using the lag 1 autocorrelation", 2004), the equivalent degrees of freedom of each estimator
// from the noise type and its number of terms (C. A. Greenhall and W. J. Riley, "Uncertainty of
// stability variances based on finite differences", 2003, as NIST SP 1065 describes it), and the
// confidence interval of each deviation from the chi-squared distribution.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "logtools/stability.h"

namespace monitor::logtools {

inline constexpr double kDefaultConfidence = 0.68;

// The power-law exponent alpha of S_y(f) ~ f^alpha identified from the phase decimated by m (NaN
// for a missing sample, no pair across a segment's border): 2 white PM, 1 flicker PM, 0 white FM,
// -1 flicker FM, -2 random-walk FM. nullopt with fewer than 30 decimated samples.
std::optional<int> IdentifyNoise(std::span<const double> phaseSeconds,
                                 std::span<const std::size_t> segmentStarts, std::size_t m);

// The short name of a noise exponent ("white PM", ...).
std::string_view NoiseName(int alpha);

enum class Estimator {
  kOverlappingAllan,     // second differences
  kModifiedAllan,        // second differences of phase averaged over tau; TDEV too
  kOverlappingHadamard,  // third differences
};

// The equivalent degrees of freedom of estimator at factor m with the given number of terms for
// noise exponent alpha (-2 .. 2); NaN without a term. The sum over the lags of overlapping terms
// is exact up to 4096 lags and sampled evenly beyond.
double EquivalentDegreesOfFreedom(Estimator estimator, int alpha, std::size_t m, std::size_t terms);

// The regularized lower incomplete gamma function P(a, x), a > 0, x >= 0.
double RegularizedLowerGamma(double a, double x);

// The p-quantile (0 < p < 1) of the chi-squared distribution with dof degrees of freedom (dof
// > 0, not necessarily whole).
double ChiSquaredQuantile(double p, double dof);

// The interval of a deviation whose variance estimate has edf degrees of freedom, holding the
// true deviation with probability confidence.
Bounds DeviationBounds(double deviation, double edf, double confidence);

// Fills each row's noise type, degrees of freedom and bounds from the noise identified at its
// factor, noise[i] for rows[i]. Where that is nullopt (the decimated series too short to identify
// it), the type found at the tau below it is kept (white FM when none).
void AddConfidence(std::vector<StabilityRow>& rows, std::span<const std::optional<int>> noise,
                   double confidence);

// The same with IdentifyNoise at each row's factor.
void AddConfidence(std::vector<StabilityRow>& rows, std::span<const double> phaseSeconds,
                   std::span<const std::size_t> segmentStarts, double confidence);

}  // namespace monitor::logtools
