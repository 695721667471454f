// The simulator's calendar, command line and record texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "sim/civil_time.h"
#include "sim/options.h"
#include "sim/record.h"

namespace monitor::sim {
namespace {

TEST(SimCivilTime, ConvertsBothWaysAcrossLeapDaysAndCenturies) {
  struct Case {
    std::int64_t unix;
    CivilTime civil;
  };
  // 2000 is a leap year because it divides by 400, whereas 2100 is not: its 1 March directly
  // follows 28 February. The third case is the last second of a leap day.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {1709251199, {2024, 2, 29, 23, 59, 59}},
      {4107585600, {2100, 3, 1, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    const CivilTime got = CivilFromUnix(c.unix);
    EXPECT_EQ(got.year, c.civil.year) << c.unix;
    EXPECT_EQ(got.month, c.civil.month) << c.unix;
    EXPECT_EQ(got.day, c.civil.day) << c.unix;
    // Compares the time of day as one number of seconds, so 23:59:59 is 86399.
    EXPECT_EQ(got.hour * 3600 + got.minute * 60 + got.second,
              c.civil.hour * 3600 + c.civil.minute * 60 + c.civil.second);
    EXPECT_EQ(UnixFromCivil(c.civil), c.unix);
  }
  EXPECT_EQ(ParseStartTime("20240229235959"), 1709251199);
  // The text must be exactly 14 digits and a real date from 1970 on. Refused here are a leap day
  // in 2023, 13 and 15 digits, a time just before the epoch, month 13, day 0, hour 24 and a letter
  // at the end.
  for (const char* bad : {"20230229000000", "2024022923595", "202402292359590", "19691231235959",
                          "20241301000000", "20240100000000", "20240101240000", "2024010100000x"}) {
    EXPECT_FALSE(ParseStartTime(bad)) << bad;
  }
}

TEST(SimOptions, ReadsEveryFlag) {
  // The list holds the arguments alone, without the program's name in front. --vanish is given
  // twice, and the later time comes first on purpose.
  const Options o = ParseOptions({"--dir",
                                  "/tmp/x",
                                  "--com",
                                  "COM2",
                                  "--trace",
                                  "--record",
                                  "r.jsonl",
                                  "--seed",
                                  "42",
                                  "--start-time",
                                  "20120704153000",
                                  "--holdover",
                                  "--silent",
                                  "--drop",
                                  "12.5",
                                  "--delay",
                                  "3",
                                  "--garbage",
                                  "5",
                                  "--long-lines",
                                  "7",
                                  "--burst",
                                  "4096@1.5",
                                  "--lf-only",
                                  "--hangup",
                                  "10:2",
                                  "--vanish",
                                  "30:5",
                                  "--vanish",
                                  "12.5:0.5",
                                  "--reset-every",
                                  "90",
                                  "--replay",
                                  "f.bin"});
  EXPECT_EQ(o.dir, "/tmp/x");
  EXPECT_EQ(o.com, "COM2");
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.recordPath, "r.jsonl");
  // 2012-07-04 15:30:00, read as UTC.
  EXPECT_EQ(o.startTimeUnix, 1341415800);
  const ExchangeOptions& x = o.exchange;
  EXPECT_EQ(x.seed, 42u);
  // These four are plain switches that take no value.
  EXPECT_TRUE(x.forceHoldover && x.silent && x.lfOnly && x.replay);
  EXPECT_DOUBLE_EQ(x.dropPercent, 12.5);
  EXPECT_DOUBLE_EQ(x.delaySeconds, 3);
  EXPECT_DOUBLE_EQ(x.garbagePercent, 5);
  EXPECT_DOUBLE_EQ(x.longLinesPercent, 7);
  ASSERT_TRUE(x.burst);
  EXPECT_EQ(x.burst->bytes, 4096u);
  EXPECT_DOUBLE_EQ(x.burst->afterSeconds, 1.5);
  ASSERT_TRUE(o.hangup);
  EXPECT_DOUBLE_EQ(o.hangup->afterSeconds, 10);
  EXPECT_DOUBLE_EQ(o.hangup->downSeconds, 2);
  // The list is sorted by start time and does not keep the order of the arguments: 30:5 was given
  // before 12.5:0.5.
  ASSERT_EQ(o.vanish.size(), 2u);  // in the order they happen
  EXPECT_DOUBLE_EQ(o.vanish[0].afterSeconds, 12.5);
  EXPECT_DOUBLE_EQ(o.vanish[0].forSeconds, 0.5);
  EXPECT_DOUBLE_EQ(o.vanish[1].afterSeconds, 30);
  EXPECT_EQ(o.resetEverySeconds, 90);
  EXPECT_EQ(o.replayPath, "f.bin");

  // Leaves out the optional parts to show the defaults: a burst without "@" comes after 3 seconds,
  // and a hangup without ":" lasts 5.
  const Options d = ParseOptions({"--dir", ".", "--burst", "100", "--hangup", "4"});
  EXPECT_EQ(d.com, "COM1");
  EXPECT_DOUBLE_EQ(d.exchange.burst->afterSeconds, 3);
  EXPECT_DOUBLE_EQ(d.hangup->downSeconds, 5);

  const Options spans = ParseOptions({"--dir", ".", "--holdover-at", "8:10", "--no-satellites",
                                      "1:2", "--silent-at", "3:4", "--pps-jump", "5:6:-250.5"});
  // Refers into spans, so spans has to stay in scope for the checks below.
  const ReceiverScenario& scenario = spans.exchange.scenario;
  ASSERT_EQ(scenario.holdovers.size(), 1u);
  EXPECT_DOUBLE_EQ(scenario.holdovers[0].fromSeconds, 8);
  EXPECT_DOUBLE_EQ(scenario.holdovers[0].forSeconds, 10);
  ASSERT_EQ(scenario.noSatellites.size(), 1u);
  EXPECT_DOUBLE_EQ(scenario.noSatellites[0].forSeconds, 2);
  ASSERT_EQ(scenario.silences.size(), 1u);
  EXPECT_DOUBLE_EQ(scenario.silences[0].fromSeconds, 3);
  ASSERT_EQ(scenario.ppsOffsets.size(), 1u);
  EXPECT_DOUBLE_EQ(scenario.ppsOffsets[0].span.fromSeconds, 5);
  // The third part of --pps-jump is given in nanoseconds, may be negative and is stored in
  // seconds: -250.5 becomes -250.5e-9.
  EXPECT_DOUBLE_EQ(scenario.ppsOffsets[0].seconds, -250.5e-9);
}

TEST(SimOptions, RefusesWhatItCannotUse) {
  // The first two lists lack --dir, which is required, and the third lacks its value. Numbers must
  // be used up entirely, so "5%" is refused, and "nan" is refused although strtod would read it.
  // Unlike --hangup, --vanish needs its second part.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--com", "COM1"},
      {"--dir"},
      {"--dir", ".", "--com", "COM3"},
      {"--dir", ".", "--drop", "101"},
      {"--dir", ".", "--drop", "-1"},
      {"--dir", ".", "--garbage", "5%"},
      {"--dir", ".", "--delay", "nan"},
      {"--dir", ".", "--seed", "-3"},
      {"--dir", ".", "--burst", "@3"},
      {"--dir", ".", "--hangup", "3:x"},
      {"--dir", ".", "--vanish", "3"},
      {"--dir", ".", "--vanish", "3:-1"},
      {"--dir", ".", "--holdover-at", "3"},
      {"--dir", ".", "--silent-at", "3:4:5"},
      {"--dir", ".", "--pps-jump", "3:4"},
      {"--dir", ".", "--pps-jump", "3:4:1e7"},
      {"--dir", ".", "--reset-every", "0"},
      {"--dir", ".", "--start-time", "2012"},
      {"--dir", ".", "--frobnicate"},
  };
  for (const auto& args : bad) {
    // The arguments in one line, so a failure names the case that was accepted.
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    EXPECT_THROW(ParseOptions(args), FatalError) << joined;
  }
}

TEST(SimRecord, OneJsonObjectPerEventWithExactBytes) {
  EXPECT_EQ(RecordLine(1.5, "tx", std::string("\r\n\0\xff", 4), "answer", ":A\"b\\?\x01\xe9"),
            "{\"t\": 1.500000, \"dir\": \"tx\", \"hex\": \"0d0a00ff\", \"kind\": \"answer\", "
            "\"command\": \":A\\\"b\\\\?\\u0001\\u00e9\"}\n");
  // The trace is meant for reading: the time is padded to ten characters with three decimals, and
  // bytes that can't be printed appear as escapes, here \r and \x80.
  EXPECT_EQ(TraceLine(2, "rx", "*CLS\r\x80", "command"), "[     2.000] rx command  *CLS\\r\\x80\n");
}

}  // namespace
}  // namespace monitor::sim
