// The table worked out on several threads is the table worked out on one, bit for bit, over a
// series with missing samples, breaks and factors whose row has no term.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <vector>

#include "logtools/confidence.h"
#include "logtools/parallel_table.h"
#include "logtools/stability.h"
#include "logtools/stability_report.h"
#include "tests/logtools/noise.h"

namespace monitor::logtools {
namespace {

constexpr double kTau0 = 6;

TEST(ParallelTable, GivesTheSameTableForEveryThreadCount) {
  // Random-walk FM (differenced twice to tell) with white PM, missing samples scattered; then a
  // longer segment present only in three short stretches 4096 apart, so that m = 2048 has no term
  // but m = 4096 has.
  std::vector<double> x = testing::RandomWalkFrequencyPhase(6000, 1e-11, kTau0, 3);
  const std::vector<double> white = testing::WhitePhase(x.size(), 1e-9, 4);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] += white[i];
    if (i % 97 == 5 || (i > 4000 && i < 4050)) x[i] = kNoValue;
  }
  std::vector<std::size_t> starts = {0, 3000, 6000};
  std::vector<double> sparse = testing::WhitePhase(12300, 1e-9, 5);
  for (std::size_t i = 0; i < sparse.size(); ++i) {
    if (i % 4096 >= 50) sparse[i] = kNoValue;
  }
  x.insert(x.end(), sparse.begin(), sparse.end());

  auto reference = StabilityTable(x, starts, kTau0);
  AddConfidence(reference, x, starts, 0.9);
  std::vector<std::size_t> factors;
  for (const StabilityRow& row : reference)
    factors.push_back(row.averagingFactor);
  ASSERT_GE(factors.size(), 3u);
  EXPECT_EQ(factors[factors.size() - 2], 1024u);
  EXPECT_EQ(factors.back(), 4096u);

  const std::string expected = StabilityCsv(reference);
  for (std::size_t threads : {1u, 2u, 3u, 8u, 64u}) {
    EXPECT_EQ(StabilityCsv(StabilityTableWithConfidence(x, starts, kTau0, 0.9, threads)), expected)
        << threads << " threads";
  }
}

TEST(ParallelTable, UsesNoMoreThreadsThanTheProcessorsItMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before))
    ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(TableThreads(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_GE(TableThreads(), 1u);
}

}  // namespace
}  // namespace monitor::logtools
