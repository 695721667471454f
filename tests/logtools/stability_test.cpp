// The stability table against series whose answers are known in closed form: white phase noise,
// a linear frequency drift, a constant frequency offset; a series with a gap against the same
// series cut in two; and where the table ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "logtools/stability.h"

namespace monitor::logtools {
namespace {

constexpr double kTau0Seconds = 6;

std::vector<StabilityRow> OneRun(const std::vector<double>& x) {
  const std::size_t starts[] = {0};
  return StabilityTable(x, starts, kTau0Seconds);
}

// Gaussian samples by the Box-Muller method over mt19937_64, whose output the standard fixes, so
// the series is the same with every standard library.
std::vector<double> WhiteNoise(std::size_t n, double sigma, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  auto unit = [&] { return static_cast<double>(generator() >> 11) * 0x1p-53; };
  std::vector<double> x(n);
  for (double& v : x) {
    const double radius = std::sqrt(-2 * std::log(1 - unit()));
    v = sigma * radius * std::cos(2 * std::numbers::pi * unit());
  }
  return x;
}

// White phase noise of deviation sigma: ADEV = sqrt(3) sigma / tau, MDEV = sqrt(3) sigma /
// (tau sqrt(m)), TDEV = sigma / sqrt(m). Bounds: the overlapping ADEV's relative standard error
// here is about 1/sqrt(T) for T terms at every m (the squared second differences have variance
// 72 sigma^4 and covary only with those m and 2m away); the windows of the MDEV overlap over 3m
// samples, leaving about T/m independent ones, and its relative standard error stays below
// sqrt(m/T) (0.8 sqrt(m/T) at most over 40 seeds). The checks allow five of each, on rows with at
// least 100 independent windows.
TEST(Stability, WhitePhaseNoise) {
  const double sigma = 1e-9;
  const std::size_t n = 100000;
  const auto rows = OneRun(WhiteNoise(n, sigma, 20121207));
  std::size_t checked = 0;
  for (const StabilityRow& row : rows) {
    const auto m = static_cast<double>(row.averagingFactor);
    EXPECT_EQ(row.adevTerms, n - 2 * row.averagingFactor);
    EXPECT_EQ(row.mdevTerms, n - 3 * row.averagingFactor + 1);
    if (static_cast<double>(row.mdevTerms) / m < 100) continue;
    ++checked;
    const double adevBound = 5 / std::sqrt(static_cast<double>(row.adevTerms));
    const double mdevBound = 5 * std::sqrt(m / static_cast<double>(row.mdevTerms));
    EXPECT_NEAR(row.adev / (std::sqrt(3.0) * sigma / row.tauSeconds), 1, adevBound) << "m " << m;
    EXPECT_NEAR(row.mdev / (std::sqrt(3.0) * sigma / (row.tauSeconds * std::sqrt(m))), 1, mdevBound)
        << "m " << m;
    EXPECT_NEAR(row.tdevSeconds / (sigma / std::sqrt(m)), 1, mdevBound) << "m " << m;
  }
  EXPECT_GE(checked, 9u);
}

// x(t) = D t^2 / 2 is a fractional frequency that drifts by D a second; every second difference
// is D tau^2, so ADEV = MDEV = D tau / sqrt(2), exactly but for rounding.
TEST(Stability, LinearFrequencyDrift) {
  const double drift = 1e-12;
  std::vector<double> x(1000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) * kTau0Seconds;
    x[i] = drift * t * t / 2;
  }
  const auto rows = OneRun(x);
  ASSERT_EQ(rows.size(), 9u);  // m = 1 .. 256, as 3 x 512 > 1000
  for (const StabilityRow& row : rows) {
    const double expected = drift * row.tauSeconds / std::sqrt(2.0);
    EXPECT_NEAR(row.adev, expected, expected * 1e-9) << row.averagingFactor;
    EXPECT_NEAR(row.mdev, expected, expected * 1e-9) << row.averagingFactor;
    EXPECT_NEAR(row.tdevSeconds, row.tauSeconds / std::sqrt(3.0) * expected, expected * 1e-6);
  }
}

// A steady frequency offset is a straight line of phase, which every second difference removes.
// With exact binary steps the sums are exactly zero. With a receiver's figures (50 ns, 1e-9) the
// phase reaches 6e-4 s, whose rounding is 1.3e-19 s: the deviations must stay at that level (sums
// of the phase itself, about 30 s here, would leave 1e-15).
TEST(Stability, ConstantFrequencyOffsetGivesZero) {
  std::vector<double> exact(3000);
  std::vector<double> realistic(100000);
  for (std::size_t i = 0; i < exact.size(); ++i)
    exact[i] = 0x1p-20 + static_cast<double>(i) * 0x1p-30;
  for (std::size_t i = 0; i < realistic.size(); ++i)
    realistic[i] = 50e-9 + 1e-9 * kTau0Seconds * static_cast<double>(i);
  for (const StabilityRow& row : OneRun(exact)) {
    EXPECT_EQ(row.adev, 0);
    EXPECT_EQ(row.mdev, 0);
    EXPECT_EQ(row.tdevSeconds, 0);
  }
  const auto rows = OneRun(realistic);
  ASSERT_FALSE(rows.empty());
  for (const StabilityRow& row : rows) {
    EXPECT_LT(row.adev, 1e-18) << row.averagingFactor;
    EXPECT_LT(row.mdev, 1e-18) << row.averagingFactor;
    EXPECT_LT(row.tdevSeconds, 1e-18) << row.averagingFactor;
  }
}

// Two runs, the second one second of phase away: any term across the gap would be enormous. Each
// row of the joined table must be what the two halves give together (variances weighted by their
// terms), and its terms their sum.
TEST(Stability, TermsAcrossAGapAreNotFormed) {
  const std::vector<double> first = WhiteNoise(500, 1e-9, 1);
  std::vector<double> second = WhiteNoise(300, 1e-9, 2);
  for (double& v : second)
    v += 1.0;
  std::vector<double> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  const std::size_t starts[] = {0, first.size()};
  const auto rows = StabilityTable(joined, starts, kTau0Seconds);
  const auto firstRows = OneRun(first);
  const auto secondRows = OneRun(second);

  ASSERT_EQ(rows.size(), firstRows.size());  // m up to 128: 384 <= 500
  ASSERT_EQ(secondRows.size(), 7u);          // m up to 64: 192 <= 300
  for (std::size_t k = 0; k < secondRows.size(); ++k) {
    const StabilityRow& both = rows[k];
    const StabilityRow& a = firstRows[k];
    const StabilityRow& b = secondRows[k];
    SCOPED_TRACE(both.averagingFactor);
    EXPECT_EQ(both.adevTerms, a.adevTerms + b.adevTerms);
    EXPECT_EQ(both.mdevTerms, a.mdevTerms + b.mdevTerms);
    auto pooled = [](double devA, std::size_t termsA, double devB, std::size_t termsB) {
      return std::sqrt(
          (devA * devA * static_cast<double>(termsA) + devB * devB * static_cast<double>(termsB)) /
          static_cast<double>(termsA + termsB));
    };
    const double adev = pooled(a.adev, a.adevTerms, b.adev, b.adevTerms);
    const double mdev = pooled(a.mdev, a.mdevTerms, b.mdev, b.mdevTerms);
    EXPECT_NEAR(both.adev, adev, adev * 1e-12);
    EXPECT_NEAR(both.mdev, mdev, mdev * 1e-12);
  }
  // At m = 128 the second run has no modified-variance window but still 300 - 256 ADEV terms.
  EXPECT_EQ(rows.back().averagingFactor, 128u);
  EXPECT_EQ(rows.back().adevTerms, (500u - 256) + (300u - 256));
  EXPECT_EQ(rows.back().mdevTerms, 500u - 384 + 1);

  // Without the gap the step would show.
  const std::size_t noGap[] = {0};
  EXPECT_GT(StabilityTable(joined, noGap, kTau0Seconds)[0].adev, 1e-6);
}

TEST(Stability, RowsLastWhileARunHoldsThreeTimesTheFactor) {
  struct Case {
    std::vector<double> x;
    std::vector<std::size_t> starts;
    std::size_t rows;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{1e-9, 2e-9}, {0}, 0},
      {{1e-9, 2e-9, 4e-9}, {0}, 1},                 // one term of each
      {{1e-9, 2e-9, 4e-9, 1e-9, 2e-9}, {0, 2}, 1},  // 2 + 3 samples: the second run alone
      {{1e-9, 2e-9, 4e-9, 1e-9, 2e-9}, {0, 3}, 1},  // 3 + 2
      {{1e-9, 2e-9, 4e-9, 1e-9}, {0, 2}, 0},        // 2 + 2: no three in a row
      {std::vector<double>(5, 0), {0}, 1},
      {std::vector<double>(6, 0), {0}, 2},
      {std::vector<double>(12, 0), {0}, 3}};
  for (const Case& c : cases) {
    const auto rows = StabilityTable(c.x, c.starts, kTau0Seconds);
    EXPECT_EQ(rows.size(), c.rows) << c.x.size() << " samples in " << c.starts.size() << " runs";
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].averagingFactor, std::size_t{1} << k);
      EXPECT_EQ(rows[k].tauSeconds, kTau0Seconds * static_cast<double>(std::size_t{1} << k));
      EXPECT_GE(rows[k].mdevTerms, 1u);
    }
  }
  const std::vector<double> three = {0, 1e-9, 0};
  const auto row = StabilityTable(three, std::vector<std::size_t>{0}, kTau0Seconds).at(0);
  EXPECT_EQ(row.adevTerms, 1u);
  EXPECT_EQ(row.mdevTerms, 1u);
  // One second difference of -2 ns: ADEV = MDEV = 2e-9 / (sqrt(2) 6).
  EXPECT_DOUBLE_EQ(row.adev, 2e-9 / (std::sqrt(2.0) * kTau0Seconds));
  EXPECT_DOUBLE_EQ(row.mdev, row.adev);
}

}  // namespace
}  // namespace monitor::logtools
