// The time grid: where records of a minute log and of a record log land, what is missing, what is
// left out for want of a sure place and what breaks; and, over 100 simulated logs with losses the
// log does not mark, the Allan variance of random-walk and white FM unbiased once the grid is used
// (and biased without it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "logtools/log_reader.h"
#include "logtools/stability.h"
#include "logtools/time_grid.h"
#include "tests/logtools/noise.h"

namespace monitor::logtools {
namespace {

constexpr double kTau0 = 6;  // a 1-s poll: ten records a minute
constexpr std::int64_t k20120704At1530 = 1341415800;
constexpr double kFirstSampleSecond = 33;  // slot k is taken at 33 + 6 k seconds

// A log whose record for slot k (each of slots) was taken at kFirstSampleSecond + tau0 k, with
// the slot number as its value so that where it lands shows.
LogContents LogOf(const std::vector<std::size_t>& slots, LogFormat format, double tau0 = kTau0) {
  LogContents log;
  log.format = format;
  for (std::size_t k : slots) {
    const double t = kFirstSampleSecond + tau0 * static_cast<double>(k);
    LogRecord record;
    const auto ms = static_cast<std::int64_t>(std::llround(t * 1000));
    if (format == LogFormat::kMinuteLog) {
      record.utcSeconds = k20120704At1530 + ms / 60000 * 60;
    } else {
      record.utcSeconds = k20120704At1530 + ms / 1000;
      record.utcMillisecond = static_cast<std::uint16_t>(ms % 1000);
    }
    record.ppsSeconds = static_cast<double>(k);
    log.records.push_back(record);
  }
  if (!slots.empty()) {
    log.runStarts = {0};
    log.samplesSkippedBeforeRun = {0};
  }
  return log;
}

std::vector<std::size_t> Slots(std::size_t from, std::size_t to,
                               const std::vector<std::size_t>& lost = {}) {
  std::vector<std::size_t> slots;
  for (std::size_t k = from; k < to; ++k) {
    if (std::find(lost.begin(), lost.end(), k) == lost.end()) slots.push_back(k);
  }
  return slots;
}

// Every sample that is there sits on its own slot (its value is its slot number).
void ExpectEverySampleInItsPlace(const SampleSeries& series, std::size_t firstSlot) {
  for (std::size_t s = 0; s < series.phaseSeconds.size(); ++s) {
    const double x = series.phaseSeconds[s];
    if (!std::isnan(x)) {
      EXPECT_EQ(x, static_cast<double>(firstSlot + s)) << "slot " << s;
    }
  }
}

TEST(TimeGrid, PlacesRecordsOnTheirSlotsAndMarksWhatIsMissing) {
  struct Case {
    const char* legend;
    std::vector<std::size_t> slots;
    LogFormat format;
    std::size_t length;     // slots in the series
    std::size_t missing;    // of which missing
    std::size_t uncertain;  // records left out among them
  };
  const Case cases[] = {
      {"complete minutes", Slots(0, 40), LogFormat::kMinuteLog, 40, 0, 0},
      // Slots 5-14 make the second minute, 15-24 the third.
      {"a whole minute lost", Slots(0, 40, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
       LogFormat::kMinuteLog, 40, 10, 0},
      {"three lost at the start of a minute: the minute does not tell its other seven's place",
       Slots(0, 40, {15, 16, 17}), LogFormat::kMinuteLog, 40, 10, 7},
      {"three lost at the end of a minute: nor here", Slots(0, 40, {22, 23, 24}),
       LogFormat::kMinuteLog, 40, 10, 7},
      {"a partial first and last minute are no loss", Slots(2, 33), LogFormat::kMinuteLog, 31, 0,
       0},
      {"three hours lost",
       [] {
         auto s = Slots(0, 40);
         const auto later = Slots(1840, 1900);
         s.insert(s.end(), later.begin(), later.end());
         return s;
       }(),
       LogFormat::kMinuteLog, 1900, 1810, 10},
      {"record log: three lost anywhere", Slots(0, 40, {16, 17, 18}), LogFormat::kRecordLog, 40, 3,
       0},
      {"record log: a day lost",
       [] {
         auto s = Slots(0, 10);
         const auto later = Slots(14410, 14420);
         s.insert(s.end(), later.begin(), later.end());
         return s;
       }(),
       LogFormat::kRecordLog, 14420, 14400, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const SampleSeries series = PlaceOnGrid(LogOf(c.slots, c.format), kTau0);
    EXPECT_EQ(series.segmentStarts, (std::vector<std::size_t>{0}));
    EXPECT_EQ(series.gridBreaks, 0u);
    EXPECT_EQ(series.phaseSeconds.size(), c.length);
    EXPECT_EQ(series.missingSamples, c.missing);
    EXPECT_EQ(series.uncertainSamples, c.uncertain);
    ExpectEverySampleInItsPlace(series, c.slots.front());
  }
}

TEST(TimeGrid, BreaksWhereTheGridCannotExplainTheRecords) {
  // A duplicated line: eleven records in a minute of ten.
  LogContents duplicated = LogOf(Slots(0, 30), LogFormat::kMinuteLog);
  duplicated.records.insert(duplicated.records.begin() + 8, duplicated.records[8]);
  // UTC going back a minute.
  LogContents backwards = LogOf(Slots(0, 30), LogFormat::kMinuteLog);
  backwards.records[20].utcSeconds -= 120;
  // A record log whose clock stepped half a sample.
  LogContents stepped = LogOf(Slots(0, 30), LogFormat::kRecordLog);
  for (std::size_t i = 15; i < stepped.records.size(); ++i)
    stepped.records[i].utcSeconds += 3;
  for (const LogContents* log : {&duplicated, &backwards, &stepped}) {
    const SampleSeries series = PlaceOnGrid(*log, kTau0);
    EXPECT_GE(series.gridBreaks, 1u);
    EXPECT_EQ(series.segmentStarts.size(), series.gridBreaks + 1);
  }
  EXPECT_EQ(PlaceOnGrid(stepped, kTau0).segmentStarts, (std::vector<std::size_t>{0, 15}));
}

TEST(TimeGrid, TheRecordLogsSpacingGivesTau0) {
  EXPECT_EQ(SampleIntervalFromSpacing(LogOf(Slots(0, 20, {5}), LogFormat::kRecordLog, 60)), 60);
  EXPECT_EQ(SampleIntervalFromSpacing(LogOf(Slots(0, 20), LogFormat::kMinuteLog)), std::nullopt);
  EXPECT_EQ(SampleIntervalFromSpacing(LogOf({3}, LogFormat::kRecordLog)), std::nullopt);
}

// 100 logs of 2,000 samples for each noise, each losing five stretches of 1 to 40 samples that
// leave no mark but their absence, the first sample anywhere in its minute. The mean ratio of the
// Allan variance to its true value must be 1 within three standard errors with the grid; joined
// as neighbours, random-walk FM comes out far too large.
TEST(TimeGrid, MonteCarloAllanVarianceIsUnbiasedOnTheGrid) {
  constexpr std::size_t kRuns = 100;
  constexpr std::size_t kSamples = 2000;
  constexpr double kSigma = 1e-11;
  struct Noise {
    const char* name;
    bool randomWalk;
  };
  for (const Noise noise : {Noise{"white FM", false}, Noise{"random-walk FM", true}}) {
    SCOPED_TRACE(noise.name);
    const std::size_t factors[] = {1, 8, 64};
    std::vector<std::vector<double>> gridRatios(3), joinedRatios(3);
    std::mt19937_64 choose(2024);
    for (std::size_t run = 0; run < kRuns; ++run) {
      const auto x = noise.randomWalk
                         ? testing::RandomWalkFrequencyPhase(kSamples, kSigma, kTau0, run + 1)
                         : testing::WhiteFrequencyPhase(kSamples, kSigma, kTau0, run + 1);
      std::vector<bool> lost(kSamples, false);
      for (int hole = 0; hole < 5; ++hole) {
        const std::size_t length = 1 + choose() % 40;
        const std::size_t at = 100 + choose() % (kSamples - 200);
        for (std::size_t k = at; k < at + length; ++k)
          lost[k] = true;
      }
      const double firstSecond = static_cast<double>(choose() % 60000) / 1000;
      LogContents log;
      for (std::size_t k = 0; k < kSamples; ++k) {
        if (lost[k]) continue;
        const double t = firstSecond + kTau0 * static_cast<double>(k);
        LogRecord record;
        record.utcSeconds = k20120704At1530 + static_cast<std::int64_t>(t / 60) * 60;
        record.ppsSeconds = x[k];
        log.records.push_back(record);
      }
      log.runStarts = {0};
      log.samplesSkippedBeforeRun = {0};
      const SampleSeries series = PlaceOnGrid(log, kTau0);
      std::vector<double> joined;
      for (const LogRecord& r : log.records)
        joined.push_back(r.ppsSeconds);
      const auto gridRows = StabilityTable(series.phaseSeconds, series.segmentStarts, kTau0);
      const std::size_t one[] = {0};
      const auto joinedRows = StabilityTable(joined, one, kTau0);
      for (std::size_t f = 0; f < 3; ++f) {
        const double m = static_cast<double>(factors[f]);
        const double truth =
            noise.randomWalk ? kSigma * kSigma * (2 * m * m + 1) / (6 * m) : kSigma * kSigma / m;
        const std::size_t row = static_cast<std::size_t>(std::log2(factors[f]));
        gridRatios[f].push_back(gridRows.at(row).adev * gridRows.at(row).adev / truth);
        joinedRatios[f].push_back(joinedRows.at(row).adev * joinedRows.at(row).adev / truth);
      }
    }
    auto meanAndError = [](const std::vector<double>& v) {
      double sum = 0, squares = 0;
      for (double r : v)
        sum += r;
      const double mean = sum / static_cast<double>(v.size());
      for (double r : v)
        squares += (r - mean) * (r - mean);
      const double n = static_cast<double>(v.size());
      return std::make_pair(mean, std::sqrt(squares / (n - 1) / n));
    };
    for (std::size_t f = 0; f < 3; ++f) {
      const auto [mean, error] = meanAndError(gridRatios[f]);
      EXPECT_NEAR(mean, 1, 3 * error)
          << "m " << factors[f] << ": mean ratio " << mean << " +- " << error;
    }
    if (noise.randomWalk) {
      const auto [mean, error] = meanAndError(joinedRatios[0]);
      EXPECT_GT(mean, 10) << "joined: " << mean << " +- " << error;
    }
  }
}

}  // namespace
}  // namespace monitor::logtools
