// The record log as the log commands read it: which lines are readings (quoted fields with
// doubled quotes, the time code's quoted value, the step), the 1PPS readings as records with the
// EFC and holdover before them, a header where a run starts again; and both commands on one,
// with --skip-holdover, --from and --to. Also the UTC forms --from and --to take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "logtools/log_reader.h"
#include "logtools/record_log.h"
#include "logtools/utc_time.h"
#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

using testing::Outcome;
using testing::PngSize;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteFile;

// Builds record logs as text, parses them in memory and then runs both log commands on one in a
// scratch folder. ParseReadingLine judges a single line; ParseLog recognises the format and makes
// a record of each 1PPS reading, adding the EFC and holdover state that earlier lines reported.
// The order of lines within a rotation therefore decides which record a value ends up on, and the
// counts expected from the commands depend on it. The constant is in milliseconds, whereas a
// record keeps seconds and milliseconds apart.
constexpr std::int64_t k20261221At174003123 = 1797874803123;

TEST(ReadingLine, IsAReadingOrNot) {
  // For lines that must be refused, step and value keep their defaults and are not compared.
  struct Case {
    const char* legend;
    std::string line;
    bool reading;
    int step = 0;
    double value = 0;
  };
  // Quotes and commas inside the reply must not split the line. The value must be a bare number,
  // except in step 4, where the time code is quoted and the reading's value is 0. A reply of 28
  // bytes is too long, and steps end at 5.
  const Case cases[] = {
      {"1PPS reading", "2026-12-21T17:40:03.123Z,:PTIM:TINT?,\"-1.234E-08\",-1.234e-08,1", true, 1,
       -1.234e-08},
      {"a comma and doubled quotes in the reply",
       "2026-12-21T17:40:03.123Z,:DIAG?,\"a,\"\"b\"\"\",17,0", true, 0, 17},
      {"time code: quoted value", "2026-12-21T17:40:03.123Z,:PTIM:TCOD?,\"T2\",\"202612211740\",4",
       true, 4, 0},
      {"holdover", "2026-12-21T17:40:03.123Z,:HOLD?,\"360\",360,3", true, 3, 360},
      {"unquoted reply", "2026-12-21T17:40:03.123Z,:PTIM:TINT?,-1.2E-08,-1.2e-08,1", false},
      {"reply of 28 bytes", "2026-12-21T17:40:03.123Z,:Q?,\"" + std::string(28, 'x') + "\",1,1",
       false},
      {"quote left open", "2026-12-21T17:40:03.123Z,:Q?,\"abc,1,1", false},
      {"step 6", "2026-12-21T17:40:03.123Z,:Q?,\"1\",1,6", false},
      {"no step", "2026-12-21T17:40:03.123Z,:Q?,\"1\",1", false},
      {"a number for the time code", "2026-12-21T17:40:03.123Z,:Q?,\"1\",1,4", false},
      {"text for a number", "2026-12-21T17:40:03.123Z,:Q?,\"1\",\"1\",1", false},
      {"seconds without milliseconds", "2026-12-21T17:40:03Z,:Q?,\"1\",1,1", false},
      {"30 February", "2026-02-30T17:40:03.123Z,:Q?,\"1\",1,1", false},
      {"the header", "UTC,QUERY,REPLY,VALUE,STEP", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto reading = ParseReadingLine(c.line);
    ASSERT_EQ(reading.has_value(), c.reading);
    // The assertion above has shown that both sides agree, so an empty reading here is an expected
    // refusal.
    if (!reading) continue;
    // One constant serves for all cases, as the accepted lines carry the same time stamp.
    EXPECT_EQ(reading->utcMilliseconds, k20261221At174003123);
    EXPECT_EQ(reading->step, c.step);
    EXPECT_EQ(reading->value, c.value);
  }
}

// One rotation of six readings every 6 s from second 'at' of 2026-12-21 17:40, the 1PPS value
// pps ns, holdover reading holdover.
std::string Rotation(int at, double ppsNs, int holdover, int efc = 1234) {
  std::string out;
  char line[160];
  // Carries seconds over into minutes and hours from 17:40. For example, second 530 is 8 minutes
  // and 50 seconds, giving 17:48:50.250.
  auto time = [](int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-21T%02d:%02d:%02d.250Z", 17 + (40 + second / 60) / 60,
                  (40 + second / 60) % 60, second % 60);
    return std::string(text);
  };
  // The EFC goes out one second before the 1PPS reading, so the record takes the value of its own
  // rotation.
  std::snprintf(line, sizeof line, ",:EFC?,\"%d\",%d,0\r\n", efc, efc);
  out += time(at) + line;
  std::snprintf(line, sizeof line, ",:PTIM:TINT?,\"%.3E\",%.3e,1\r\n", ppsNs * 1e-9, ppsNs * 1e-9);
  out += time(at + 1) + line;
  out += time(at + 2) + ",:SAT?,\"8\",8,2\r\n";
  // Holdover comes two seconds after the 1PPS reading, so it marks the record of the next
  // rotation, not of this one.
  std::snprintf(line, sizeof line, ",:HOLD?,\"%d\",%d,3\r\n", holdover, holdover);
  out += time(at + 3) + line;
  out += time(at + 4) + ",:PTIM:TCOD?,\"T2\",\"202612211740\",4\r\n";
  out += time(at + 5) + ",:VIS?,\"11\",11,5\r\n";
  return out;
}

TEST(RecordLog, GivesTheOnePpsReadingsWithTheEfcAndHoldoverBeforeThem) {
  std::string bytes = "UTC,QUERY,REPLY,VALUE,STEP\r\n";
  bytes += Rotation(0, 1, 0, 100);
  bytes += "garbled\r\n";
  bytes += Rotation(6, 2, 25, 101);
  bytes += "UTC,QUERY,REPLY,VALUE,STEP\r\n";  // Quillet started again, appending
  bytes += Rotation(18, 3, 0, 102);
  bytes += "2026-12-21T17:40:30.250Z,:EFC?,\"10";  // being written
  const LogContents log = ParseLog(bytes);
  EXPECT_EQ(log.format, LogFormat::kRecordLog);
  ASSERT_EQ(log.records.size(), 3u);
  // The garbled line and the unfinished last one count as skipped; the second header does not.
  EXPECT_EQ(log.skippedLines, 2u);
  EXPECT_EQ(log.runStarts, (std::vector<std::size_t>{0}));  // no skipped line cuts a run here
  // The time is that of the 1PPS line itself, one second into the rotation, and its milliseconds
  // are kept separately.
  EXPECT_EQ(log.records[0].utcSeconds, 1797874801);
  EXPECT_EQ(log.records[0].utcMillisecond, 250);
  EXPECT_EQ(log.records[0].efc, 100);
  EXPECT_EQ(log.records[1].ppsSeconds, 2e-9);
  // Each record carries the last holdover reading before it: the second rotation's (25 s) comes
  // after that rotation's 1PPS reading, so the third record is the one taken in holdover.
  EXPECT_FALSE(log.records[0].inHoldover);
  EXPECT_FALSE(log.records[1].inHoldover);
  EXPECT_TRUE(log.records[2].inHoldover);
  EXPECT_EQ(log.records[2].efc, 102);
}

TEST(RecordLog, BothCommandsReadItAndLeaveOutHoldoverAndWhatIsOutOfRange) {
  ScratchFolder folder;
  // Ninety rotations a minute apart in tenths: 6 s each, three of them in holdover (readings
  // 40-42 carry it), rotations 60-63 lost.
  std::string bytes = "UTC,QUERY,REPLY,VALUE,STEP\r\n";
  for (int k = 0; k < 90; ++k) {
    // Leaving out rotations 60 to 63 makes 86 of 90 and opens a hole of four samples.
    if (k >= 60 && k < 64) continue;
    // Rotations 39 to 41 report holdover, and the 1PPS readings of 40 to 42 follow those reports.
    bytes += Rotation(6 * k, std::sin(k) * 3, k >= 39 && k < 42 ? 30 : 0);
  }
  WriteFile(folder / "records.csv", bytes);
  const Outcome all = RunProgram("quillet-stats", {"records.csv", "--csv"}, folder.path());
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("86 samples in 1 run, 0 lines skipped; tau0 6 s (the spacing of the "
                         "record log's 1PPS readings)"),
            std::string::npos)
      << all.err;
  // The last reading before the hole is in rotation 59, at 354 + 1 s after 17:40, which is
  // 17:45:55.
  EXPECT_NE(all.err.find("4 samples missing on the time grid (biggest holes: 4 after "
                         "2026-12-21 17:45 UTC)"),
            std::string::npos)
      << all.err;

  const Outcome skipping =
      RunProgram("quillet-stats", {"records.csv", "--skip-holdover"}, folder.path());
  EXPECT_EQ(skipping.status, 0) << skipping.err;
  // 86 records less the 3 in holdover leave 83.
  EXPECT_NE(skipping.err.find("83 samples in 1 run, 0 lines skipped, 3 records in holdover left "
                              "out"),
            std::string::npos)
      << skipping.err;
  // Records left out leave holes in the grid like lost ones: 4 + 3 makes 7.
  EXPECT_NE(skipping.err.find("7 samples missing on the time grid"), std::string::npos)
      << skipping.err;

  // Readings fall at 6k + 1.25 s after 17:40. The range runs from 60 s to 180 s, so k goes from 10
  // (61.25 s) to 29 (175.25 s): 20 samples stay and 66 of the 86 drop out.
  const Outcome range = RunProgram(
      "quillet-stats", {"records.csv", "--from", "2026-12-21T17:41Z", "--to", "2026-12-21 17:43"},
      folder.path());
  EXPECT_EQ(range.status, 0) << range.err;
  EXPECT_NE(range.err.find("20 samples in 1 run, 0 lines skipped, 66 records outside --from/--to"),
            std::string::npos)
      << range.err;

  const Outcome plot =
      RunProgram("quillet-plot", {"records.csv", "--skip-holdover"}, folder.path());
  EXPECT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.err,
            "quillet-plot: records.csv: 83 records, 0 lines skipped, 3 records in "
            "holdover left out\n");
  // A log that does not end in .log keeps its full name, with .png added after it.
  EXPECT_EQ(PngSize(ReadFile(folder / "records.csv.png")), std::make_pair(1200u, 800u));

  const Outcome badTime =
      RunProgram("quillet-stats", {"records.csv", "--from", "17:40"}, folder.path());
  // A time that cannot be parsed is a usage error, so the status is 2, not 1.
  EXPECT_EQ(badTime.status, 2);
  EXPECT_EQ(badTime.err.rfind("quillet-stats: --from wants a UTC time such as", 0), 0u)
      << badTime.err;
}

TEST(UtcOption, TakesTheFormsAUserTypes) {
  const std::int64_t at1740 = 1797874800000;
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // A date alone means its midnight, 17 hours and 40 minutes before the reference time. A fraction
  // counts as decimals of a second, so .5 is 500 ms, but a point without digits is refused. So are
  // hour 24 and an hour without minutes.
  const Case cases[] = {{"2026-12-21T17:40:03.123Z", at1740 + 3123},
                        {"2026-12-21T17:40:03.5", at1740 + 3500},
                        {"2026-12-21 17:40", at1740},
                        {"2026-12-21T17:40Z", at1740},
                        {"2026-12-21", at1740 - (17 * 60 + 40) * 60000},
                        {"202612211740", at1740},
                        {"2026-12-21T24:00", std::nullopt},
                        {"2026-12-21T17", std::nullopt},
                        {"2026-12-21T17:40:03.", std::nullopt},
                        {"21.12.2026", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseUtcOption(c.text), c.ms) << c.text;
  // Seconds are cut off, not rounded: 59 s past 17:40 still prints 17:40.
  EXPECT_EQ(FormatUtcMinute(at1740 / 1000 + 59), "2026-12-21 17:40");
  // A time before 1970 must step back into the previous day and year.
  EXPECT_EQ(FormatUtcMinute(-60), "1969-12-31 23:59");
}

}  // namespace
}  // namespace monitor::logtools
