// Confidence in the figures: the chi-squared quantile against tabulated values, the equivalent
// degrees of freedom against NIST SP 1065's closed forms for white PM, white FM and random-walk
// FM, the noise type told from simulated series, and a coverage test: the 68 % interval holds
// the true Allan deviation in 63-73 % of 1,000 simulated series.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "logtools/confidence.h"
#include "logtools/stability.h"
#include "tests/logtools/noise.h"

namespace monitor::logtools {
namespace {

constexpr double kTau0 = 6;

TEST(ChiSquared, QuantilesMatchTheTables) {
  struct Case {
    double p, dof, quantile;
  };
  const Case cases[] = {{0.025, 10, 3.246973},  {0.975, 10, 20.483177}, {0.16, 1, 0.040761},
                        {0.84, 1, 1.974226},    {0.5, 2, 1.386294},     {0.95, 100, 124.342113},
                        {0.05, 100, 77.929465}, {0.9, 5, 9.236357},     {0.1, 5, 1.610308}};
  for (const Case& c : cases) {
    EXPECT_NEAR(ChiSquaredQuantile(c.p, c.dof), c.quantile, c.quantile * 1e-5)
        << c.p << " " << c.dof;
    EXPECT_NEAR(RegularizedLowerGamma(c.dof / 2, ChiSquaredQuantile(c.p, c.dof) / 2), c.p, 1e-12);
  }
  // Many degrees of freedom: the median lies near dof - 2/3.
  EXPECT_NEAR(ChiSquaredQuantile(0.5, 1e6), 1e6 - 2.0 / 3, 1e-3);
}

// The closed forms SP 1065 gives for the overlapping Allan variance with N phase samples. Those
// for white FM are close to exact; those for white PM and random-walk FM are approximations
// (for random-walk FM at m = 1 they assume a discretely sampled random walk), so they are held to
// a few percent.
TEST(EquivalentDegreesOfFreedom, AgreeWithTheClosedFormsOfTheOverlappingAllanVariance) {
  for (double n : {100.0, 1025.0, 10000.0}) {
    for (std::size_t m : {1u, 4u, 16u, 64u, 256u}) {
      if (3 * static_cast<double>(m) > n) continue;
      SCOPED_TRACE(::testing::Message() << "N " << n << " m " << m);
      const double fm = static_cast<double>(m);
      const auto terms = static_cast<std::size_t>(n) - 2 * m;
      const double whitePm = (n + 1) * (n - 2 * fm) / (2 * (n - fm));
      const double whiteFm =
          (3 * (n - 1) / (2 * fm) - 2 * (n - 2) / n) * 4 * fm * fm / (4 * fm * fm + 5);
      const double randomWalkFm =
          (n - 2) / fm * ((n - 1) * (n - 1) - 3 * fm * (n - 1) + 4 * fm * fm) / ((n - 3) * (n - 3));
      const auto edf = [&](int alpha) {
        return EquivalentDegreesOfFreedom(Estimator::kOverlappingAllan, alpha, m, terms);
      };
      EXPECT_NEAR(edf(0), whiteFm, whiteFm * 0.02);
      EXPECT_NEAR(edf(2), whitePm, whitePm * 0.05);
      if (m > 1 && n >= 10 * fm) {
        EXPECT_NEAR(edf(-2), randomWalkFm, randomWalkFm * 0.1);
      }
    }
  }
  // One term is one degree of freedom whatever the noise; none is none.
  for (int alpha = -2; alpha <= 2; ++alpha) {
    EXPECT_DOUBLE_EQ(EquivalentDegreesOfFreedom(Estimator::kModifiedAllan, alpha, 8, 1), 1);
    EXPECT_TRUE(
        std::isnan(EquivalentDegreesOfFreedom(Estimator::kOverlappingHadamard, alpha, 8, 0)));
  }
  // Terms that overlap are worth less than as many apart: MDEV's at a large m.
  EXPECT_LT(EquivalentDegreesOfFreedom(Estimator::kModifiedAllan, 0, 4096, 100000),
            100000.0 / 4096 * 2);
}

TEST(NoiseType, IsToldFromTheLagOneAutocorrelation) {
  const std::vector<std::size_t> one = {0};
  const std::size_t n = 4096;
  struct Case {
    std::vector<double> x;
    int alpha;
  };
  const Case cases[] = {{testing::WhitePhase(n, 1e-9, 1), 2},
                        {testing::WhiteFrequencyPhase(n, 1e-11, kTau0, 2), 0},
                        {testing::RandomWalkFrequencyPhase(n, 1e-12, kTau0, 3), -2}};
  for (const Case& c : cases) {
    for (std::size_t m : {1u, 4u, 32u}) {
      EXPECT_EQ(IdentifyNoise(c.x, one, m), c.alpha) << "alpha " << c.alpha << " m " << m;
    }
    // Too few decimated samples to tell.
    EXPECT_EQ(IdentifyNoise(c.x, one, 256), std::nullopt);
  }
}

// 1,000 series of 256 samples of white FM: the 68 % interval of ADEV at m = 4 and of MDEV at
// m = 2 (noise identified, EDF and bounds as the table gives them) holds the true deviation in
// 63-73 % of them.
TEST(ConfidenceInterval, HoldsTheTrueValueAsOftenAsItSays) {
  constexpr double kSigma = 1e-11;
  const std::vector<std::size_t> one = {0};
  int adevHeld = 0;
  int mdevHeld = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    const auto x = testing::WhiteFrequencyPhase(256, kSigma, kTau0, seed);
    auto rows = StabilityTable(x, one, kTau0);
    AddConfidence(rows, x, one, kDefaultConfidence);
    const StabilityRow& m2 = rows.at(1);
    const StabilityRow& m4 = rows.at(2);
    const double trueAdev = kSigma / std::sqrt(4.0);
    // White FM at m = 2: the inner sum is tau0 (-y0 - 2 y1 + 2 y3 + y4), so Mod sigma^2 =
    // 10 sigma^2 / (2 m^2 m^2) = 10 sigma^2 / 32.
    const double trueMdev = kSigma * std::sqrt(10.0 / 32);
    adevHeld += m4.adevBounds.lower <= trueAdev && trueAdev <= m4.adevBounds.upper;
    mdevHeld += m2.mdevBounds.lower <= trueMdev && trueMdev <= m2.mdevBounds.upper;
  }
  EXPECT_GE(adevHeld, 630);
  EXPECT_LE(adevHeld, 730);
  EXPECT_GE(mdevHeld, 630);
  EXPECT_LE(mdevHeld, 730);
}

}  // namespace
}  // namespace monitor::logtools
