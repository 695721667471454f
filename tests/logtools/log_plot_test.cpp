// The log's picture before gnuplot sees it: the data lines (times spread within a logged minute,
// nanoseconds, breaks at gaps), the time-axis step, and the script's size, range and styles.
#include <gtest/gtest.h>

#include <string>

#include "logtools/log_plot.h"
#include "logtools/log_reader.h"

namespace monitor::logtools {
namespace {

// Parses small logs held in strings and compares what the plotting code makes of them as text,
// without running gnuplot. ParseLog gives the records and the runs that gaps cut, LogPlotData
// turns these into data lines, and LogPlotScript builds the commands from the same contents, a
// title and a size. The time axis is in seconds since 1970, so the constants here are seconds too.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

TEST(LogPlotData, OneLinePerRecordSpreadOverItsMinuteAndABreakAtEachGap) {
  // The bad line is written as two literals because the digit 2 after \xB3 would otherwise be read
  // as part of the hex escape.
  const LogContents log = ParseLog(
      "UTC,EFC,PPS\r\n"
      "201207041530,+0012345,+2.500E-09\r\n"
      "201207041530,+0012346,-1.250E-09\r\n"
      "201207041530,+0012347,+0.000E+00\r\n"
      "201207041531,+0012348,+1.000E-08\r\n"
      "2012070415\xB3"
      "2,+0012349,+1.000E-09\r\n"
      "201207041531,+0012350,+3.000E-09\r\n");
  // 15:30 is 1341415800. Its three records get 20 s slots and sit in their middles, at 10, 30 and
  // 50 s. The records of 15:31 lie in different runs, so each is alone in its minute and lands at
  // 30 s, giving 1341415890 twice.
  EXPECT_EQ(LogPlotData(log),
            "1341415810 12345 2.5\n"
            "1341415830 12346 -1.25\n"
            "1341415850 12347 0\n"
            "1341415890 12348 10\n"
            "\n"
            "1341415890 12350 3\n");
}

TEST(TimeTick, KeepsLabelsApartWithARoundStep) {
  struct Case {
    std::int64_t span;
    int width;
    std::int64_t step;
  };
  // A width of 1200 allows fewer than 10 whole steps in the span. Nine minutes fit with a step of
  // one minute, but ten need two. For 3650 days, 52 weeks would give 10 steps and 53 weeks give 9,
  // so long steps are whole weeks.
  const Case cases[] = {{0, 1200, kMinute},
                        {9 * kMinute, 1200, kMinute},
                        {10 * kMinute, 1200, 2 * kMinute},
                        {kDay, 1200, 3 * kHour},
                        {kDay, 640, 6 * kHour},
                        {30 * kDay, 640, 7 * kDay},
                        {kDay, 100, kDay},
                        {3650 * kDay, 1200, 53 * 7 * kDay}};
  for (const Case& c : cases) {
    const std::int64_t step = TimeTickSeconds(c.span, c.width);
    EXPECT_EQ(step, c.step) << c.span << " s on " << c.width << " px";
    // The lower bound of 2 covers narrow pictures: 100 / 120 is 0, yet one step must still be
    // allowed.
    EXPECT_LT(c.span / step, std::max(2, c.width / 120)) << "labels would touch";
  }
}

// Hours start at 10 so that they need no leading zero, which keeps the time code at 12 digits. The
// day ends after 840 minutes, so larger counts would give an hour of 24.
std::string RecordsOver(int minutes, int perMinute) {
  std::string bytes = "UTC,EFC,PPS\r\n";
  for (int m = 0; m < minutes; ++m) {
    const std::string minute = (m % 60 < 10 ? "0" : "") + std::to_string(m % 60);
    const std::string hour = std::to_string(10 + m / 60);
    for (int i = 0; i < perMinute; ++i)
      bytes += "20120704" + hour + minute + ",+1,+1E-9\r\n";
  }
  return bytes;
}

TEST(LogPlotScript, SizeRangeAndStyleFollowTheLog) {
  const LogContents small = ParseLog(RecordsOver(30, 2) + "bad\r\n");
  const std::string script = LogPlotScript(small, "z3801.log", PlotSize{640, 480});
  EXPECT_NE(script.find("set terminal png size 640,480 "), std::string::npos);
  // From the first logged minute to the end of the last.
  const std::int64_t first = small.records.front().utcSeconds;
  // The last of the 30 minutes is 10:29, which ends 1800 s after 10:00.
  EXPECT_NE(script.find("set xrange [" + std::to_string(first) + ":" +
                        std::to_string(first + 30 * kMinute) + "]"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("'z3801.log: 60 records, 1 line skipped'"), std::string::npos);
  EXPECT_NE(script.find("with linespoints"), std::string::npos);
  EXPECT_NE(script.find("%H:%M"), std::string::npos);

  const LogContents many = ParseLog(RecordsOver(600, 4));
  // Guards the check below: 600 minutes of 4 records make 2400, which must lie above the limit for
  // the style to change.
  ASSERT_GT(many.records.size(), kMostRecordsWithPoints);
  const std::string manyScript = LogPlotScript(many, "it's.log", PlotSize{});
  EXPECT_EQ(manyScript.find("linespoints"), std::string::npos);
  // The space after "lines" matters, since "with linespoints" would match without it.
  EXPECT_NE(manyScript.find("with lines "), std::string::npos);
  // The closing quote comes straight after "records", so a log without skipped lines gets no
  // skipped count in its title.
  EXPECT_NE(manyScript.find("'it''s.log: 2400 records'"), std::string::npos);
}

TEST(LogPlotScript, DayStepsLabelDatesOnly) {
  // Two records 30 days apart, without a header, make the span long enough for steps of whole
  // days.
  std::string bytes = "201207010000,+1,+0\r\n201207310000,+1,+0\r\n";
  const std::string script = LogPlotScript(ParseLog(bytes), "z3801.log", PlotSize{});
  EXPECT_NE(script.find("set format x '%Y-%m-%d'\n"), std::string::npos) << script;
}

}  // namespace
}  // namespace monitor::logtools
