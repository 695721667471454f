// The estimators on a series with missing samples at known places: every statistic and its
// terms against a direct textbook evaluation that sums each term from its samples and leaves out
// those that touch a missing one; and a series without gaps keeps what it gave before.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "logtools/stability.h"
#include "tests/logtools/noise.h"

namespace monitor::logtools {
namespace {

constexpr double kTau0 = 6;

struct Direct {
  double adev = kNoValue, mdev = kNoValue, hdev = kNoValue;
  std::size_t adevTerms = 0, mdevTerms = 0, hdevTerms = 0;
};

// The definitions read literally over each segment: O(N m) per factor.
Direct Textbook(const std::vector<double>& x, const std::vector<std::size_t>& starts,
                std::size_t m) {
  double a = 0, md = 0, h = 0;
  Direct out;
  for (std::size_t r = 0; r < starts.size(); ++r) {
    const std::size_t begin = starts[r];
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : x.size();
    auto ok = [&](std::size_t from, std::size_t to) {  // [from, to) all present
      for (std::size_t k = from; k < to; ++k) {
        if (std::isnan(x[k])) return false;
      }
      return true;
    };
    for (std::size_t i = begin; i + 2 * m < end; ++i) {
      if (std::isnan(x[i]) || std::isnan(x[i + m]) || std::isnan(x[i + 2 * m])) continue;
      const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
      a += d * d;
      ++out.adevTerms;
    }
    for (std::size_t j = begin; j + 3 * m <= end; ++j) {
      if (!ok(j, j + 3 * m)) continue;
      double inner = 0;
      for (std::size_t i = j; i < j + m; ++i)
        inner += x[i + 2 * m] - 2 * x[i + m] + x[i];
      md += inner * inner;
      ++out.mdevTerms;
    }
    for (std::size_t i = begin; i + 3 * m < end; ++i) {
      if (std::isnan(x[i]) || std::isnan(x[i + m]) || std::isnan(x[i + 2 * m]) ||
          std::isnan(x[i + 3 * m])) {
        continue;
      }
      const double t = x[i + 3 * m] - 3 * x[i + 2 * m] + 3 * x[i + m] - x[i];
      h += t * t;
      ++out.hdevTerms;
    }
  }
  const double tau = static_cast<double>(m) * kTau0;
  const double fm = static_cast<double>(m);
  auto n = [](std::size_t terms) { return static_cast<double>(terms); };
  if (out.adevTerms) out.adev = std::sqrt(a / (2 * tau * tau * n(out.adevTerms)));
  if (out.mdevTerms) out.mdev = std::sqrt(md / (2 * fm * fm * tau * tau * n(out.mdevTerms)));
  if (out.hdevTerms) out.hdev = std::sqrt(h / (6 * tau * tau * n(out.hdevTerms)));
  return out;
}

void ExpectClose(double got, double want, const char* what, std::size_t m) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " m " << m;
    return;
  }
  EXPECT_NEAR(got, want, want * 1e-9) << what << " m " << m;
}

TEST(GapTolerant, AgreesWithTheTextbookWithTheTermsThatTouchAMissingSampleLeftOut) {
  // Random-walk FM with white PM on top, two segments, holes of one, three and forty samples
  // and one at each segment's end.
  std::vector<double> x = testing::RandomWalkFrequencyPhase(1500, 1e-11, kTau0, 7);
  const std::vector<double> white = testing::WhitePhase(x.size(), 1e-9, 8);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] += white[i];
  for (std::size_t i : {0u, 57u, 300u, 301u, 302u, 999u, 1000u, 1499u})
    x[i] = kNoValue;
  for (std::size_t i = 610; i < 650; ++i)
    x[i] = kNoValue;
  const std::vector<std::size_t> starts = {0, 1000};

  const auto rows = StabilityTable(x, starts, kTau0);
  ASSERT_EQ(rows.size(), 9u);  // 3m <= 1000: m up to 256
  for (const StabilityRow& row : rows) {
    const std::size_t m = row.averagingFactor;
    const Direct want = Textbook(x, starts, m);
    EXPECT_EQ(row.adevTerms, want.adevTerms) << m;
    EXPECT_EQ(row.mdevTerms, want.mdevTerms) << m;
    EXPECT_EQ(row.hdevTerms, want.hdevTerms) << m;
    ExpectClose(row.adev, want.adev, "ADEV", m);
    ExpectClose(row.mdev, want.mdev, "MDEV", m);
    ExpectClose(row.tdevSeconds, row.tauSeconds / std::sqrt(3.0) * want.mdev, "TDEV", m);
    ExpectClose(row.hdev, want.hdev, "HDEV", m);
  }
  // The hole of forty leaves no MDEV window of 3 x 256 in the first segment, yet its ADEV terms
  // that step over the hole are kept.
  EXPECT_EQ(rows.back().mdevTerms, 0u);
  EXPECT_TRUE(std::isnan(rows.back().mdev));
  EXPECT_GT(rows.back().adevTerms, 0u);
}

// Without a missing sample every statistic is the textbook's too, and the row rule is the old
// one: while a segment holds 3m samples.
TEST(GapTolerant, ASeriesWithoutGapsIsTheTextbooksToo) {
  const std::vector<double> x = testing::WhiteFrequencyPhase(700, 1e-11, kTau0, 3);
  const std::vector<std::size_t> starts = {0};
  const auto rows = StabilityTable(x, starts, kTau0);
  ASSERT_EQ(rows.size(), 8u);  // m up to 128
  for (const StabilityRow& row : rows) {
    const Direct want = Textbook(x, starts, row.averagingFactor);
    EXPECT_EQ(row.adevTerms, x.size() - 2 * row.averagingFactor);
    EXPECT_EQ(row.hdevTerms, want.hdevTerms);
    ExpectClose(row.adev, want.adev, "ADEV", row.averagingFactor);
    ExpectClose(row.mdev, want.mdev, "MDEV", row.averagingFactor);
    ExpectClose(row.hdev, want.hdev, "HDEV", row.averagingFactor);
  }
}

}  // namespace
}  // namespace monitor::logtools
