// Reading the log: which lines are complete records (the UTC field's calendar, strict numbers,
// the comma count of run-on and partial lines), the header, line ends, and the runs that skipped
// lines cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "logtools/log_reader.h"
#include "logtools/record_log.h"
#include "logtools/tool_error.h"
#include "tests/logtools/random_log.h"

namespace monitor::logtools {
namespace {

// Seconds since 1970-01-01 00:00 UTC: 15525 whole days of 86400 s reach 2012-07-04, and 15 h 30
// min add 55800 s.
constexpr std::int64_t k20120704At1530 = 1341415800;

// An empty expected means the line must be refused; otherwise the three fields of the record are
// compared one by one.
struct LineCase {
  const char* legend;
  std::string line;
  std::optional<LogRecord> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. A failing case is then shown by its legend and not as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.legend;
}

class RecordLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLine, IsACompleteRecordOrNot) {
  const LineCase& c = GetParam();
  const auto record = ParseRecordLine(c.line);
  // Both sides must agree before either is dereferenced, hence ASSERT. A line that is rightly
  // refused ends the test at the next statement.
  ASSERT_EQ(record.has_value(), c.expected.has_value());
  if (!record) return;
  EXPECT_EQ(record->utcSeconds, c.expected->utcSeconds);
  EXPECT_EQ(record->efc, c.expected->efc);
  // Exact comparison of doubles is meant: the text must convert to the same double as the literal
  // in the table.
  EXPECT_EQ(record->ppsSeconds, c.expected->ppsSeconds);
}

// The literals with a byte above 127 are split after the escape because a hex escape takes in
// every hex digit that follows: \xB3 and the 0 after it would otherwise be read as one escape. The
// calendar cases pair up around the century rule: 2000 has a 29 February, 1900 has none.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecordLine,
    ::testing::Values(
        LineCase{"full record", "201207041530,+0012345,+2.50E-09",
                 LogRecord{k20120704At1530, 12345, 2.5e-9}},
        LineCase{"negative 10-character interval, short EFC", "201207041530,-42,-1.234E-09",
                 LogRecord{k20120704At1530, -42, -1.234e-9}},
        LineCase{"unsigned numbers with a bare point", "201207041530,12345.,.5E-9",
                 LogRecord{k20120704At1530, 12345, 0.5e-9}},
        LineCase{"leap day of 2000", "200002290000,+1,+0", LogRecord{951782400, 1, 0}},
        LineCase{"before 1970", "196912312359,+1,+0", LogRecord{-60, 1, 0}},
        LineCase{"no time code: no UTC field", "+0012345,+2.50E-09", std::nullopt},
        LineCase{"no EFC reply", "201207041530,+2.50E-09", std::nullopt},
        LineCase{"no interval reply: the line runs on",
                 "201207041530,+0012345,201207041536,+0012346,+2.50E-09", std::nullopt},
        LineCase{"two EFC pieces", "201207041530,+0012345,+0012346,+2.50E-09", std::nullopt},
        LineCase{"empty interval reply", "201207041530,+0012345,", std::nullopt},
        LineCase{"empty EFC reply", "201207041530,,+2.50E-09", std::nullopt},
        LineCase{"short time code", "2012070415,+0012345,+2.50E-09", std::nullopt},
        LineCase{"13-digit time code", "2012070415301,+0012345,+2.50E-09", std::nullopt},
        LineCase{"byte 179 in the time code",
                 "2012070415\xB3"
                 "0,+0012345,+2.50E-09",
                 std::nullopt},
        LineCase{"byte 255 in the EFC",
                 "201207041530,+00123\xFF"
                 "5,+2.50E-09",
                 std::nullopt},
        LineCase{"month 13", "201213041530,+1,+0", std::nullopt},
        LineCase{"day 0", "201207001530,+1,+0", std::nullopt},
        LineCase{"31 April", "201204311530,+1,+0", std::nullopt},
        LineCase{"29 February of 1900", "190002291530,+1,+0", std::nullopt},
        LineCase{"29 February of 2013", "201302291530,+1,+0", std::nullopt},
        LineCase{"hour 24", "201207042400,+1,+0", std::nullopt},
        LineCase{"minute 60", "201207041560,+1,+0", std::nullopt},
        LineCase{"a CR inside the line", "201207041530,+1\r,+0", std::nullopt},
        LineCase{"the header", "UTC,EFC,PPS", std::nullopt},
        LineCase{"empty line", "", std::nullopt}));

struct NumberCase {
  const char* text;
  std::optional<double> expected;
};

TEST(StrictNumber, TakesOnlyAWholeFiniteDecimalNumber) {
  // Several refused texts are ones strtod would accept in whole or in part: the leading blank,
  // inf, nan, hexadecimal, and "1e", whose first character alone is a number. 1e999 is well formed
  // but exceeds the largest double, about 1.8e308, so it counts as not finite.
  const NumberCase cases[] = {{"+2.50E-09", 2.5e-9},
                              {"-0", 0.0},
                              {"7", 7.0},
                              {"-.5e1", -5.0},
                              {"1e+3", 1000.0},
                              {"", std::nullopt},
                              {"+", std::nullopt},
                              {".", std::nullopt},
                              {"++1", std::nullopt},
                              {"+-1", std::nullopt},
                              {" 1", std::nullopt},
                              {"1 ", std::nullopt},
                              {"1e", std::nullopt},
                              {"1.5.2", std::nullopt},
                              {"inf", std::nullopt},
                              {"-nan", std::nullopt},
                              {"0x10", std::nullopt},
                              {"1D3", std::nullopt},
                              {"1e999", std::nullopt},
                              {"&HA", std::nullopt}};
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = ParseStrictNumber(c.text);
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.expected);
      // -0.0 == 0.0 holds, so the comparison above can't tell them apart; this one demands that
      // "-0" comes back as positive zero.
      EXPECT_FALSE(std::signbit(*value) && *value == 0);
    }
  }
}

TEST(ParseLog, CountsSkippedLinesAndCutsRunsAtThem) {
  // The literals join into one log. The four skips are the line without a UTC field, the second
  // header, the empty line and the last line, which has no line end.
  const std::string log =
      "UTC,EFC,PPS\r\n"
      "201207041530,+1,+1E-9\r\n"
      "201207041530,+2,+2E-9\n"  // LF alone
      "+3,+3E-9\r\n"
      "201207041531,+4,+4E-9\r\n"
      "UTC,EFC,PPS\r\n"  // a second header, as from two logs joined
      "\r\n"
      "201207041532,+5,+5E-9\r\n"
      "201207041532,+6,+6E-9\r\n"
      "201207041533,+7,+7E-9";  // still being written
  const LogContents contents = ParseLog(log);
  ASSERT_EQ(contents.records.size(), 5u);
  EXPECT_EQ(contents.skippedLines, 4u);
  // Run starts are indexes into records, whose EFCs are 1, 2, 4, 5, 6. The skip after 2 starts a
  // run at index 2; the two skips in a row after 4 start just one, at index 3; the unfinished line
  // at the end starts none.
  EXPECT_EQ(contents.runStarts, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(contents.Run(0).size(), 2u);
  EXPECT_EQ(contents.Run(2).size(), 2u);
  EXPECT_EQ(contents.Run(2)[1].efc, 6);
  // Index 3 is the record of 15:32, two minutes after the first.
  EXPECT_EQ(contents.records[3].utcSeconds, k20120704At1530 + 120);
}

TEST(ParseLog, HeaderAloneOrNothingGivesNoRecordsAndNoSkips) {
  for (const char* bytes : {"", "UTC,EFC,PPS\r\n", "UTC,EFC,PPS\n"}) {
    const LogContents contents = ParseLog(bytes);
    EXPECT_TRUE(contents.records.empty()) << bytes;
    EXPECT_TRUE(contents.runStarts.empty()) << bytes;
    EXPECT_EQ(contents.skippedLines, 0u) << bytes;
  }
  // Without its line end the header is a line in progress like any other.
  EXPECT_EQ(ParseLog("UTC,EFC,PPS").skippedLines, 1u);
}

TEST(ParseLog, TheMinuteOfTheRecordBeforeIsNeverTakenFromNothing) {
  // The reader keeps the last UTC field it read, to spare its neighbours the calendar; before the
  // first record there is none to keep.
  const LogContents contents =
      ParseLog(std::string(12, '\0') + ",+1,+1E-9\r\n197001010000,+2,+2E-9\r\n");
  // Twelve zero bytes are what a zero-filled store of the last UTC field would hold, so a reader
  // that compared against it before any record was read would take this line as a repeat.
  EXPECT_EQ(contents.skippedLines, 1u);
  ASSERT_EQ(contents.records.size(), 1u);
  // Zero is a genuine time here, the first minute of 1970, and must not be mistaken for "no time".
  EXPECT_EQ(contents.records[0].utcSeconds, 0);
  EXPECT_EQ(contents.records[0].efc, 2);
}

TEST(ParseLog, LeadingSkippedLinesStartNoEmptyRun) {
  const LogContents contents = ParseLog("garbage\r\n201207041530,+1,+1E-9\r\n");
  // The skip comes before any record, so the one run starts at index 0 and no run of length zero
  // precedes it.
  EXPECT_EQ(contents.runStarts, (std::vector<std::size_t>{0}));
  EXPECT_EQ(contents.skippedLines, 1u);
}

// Line ends from the start of bytes up to before end: a part's records are at most that many.
std::size_t LineEnds(std::string_view bytes) {
  // A last line without its line end isn't counted, and needn't be, since such a line is skipped
  // and gives no record.
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Feeds one part to a parser in random pieces, so that lines, fields and CR LF pairs get split
// between calls to Feed. An empty part feeds nothing but is still finished.
LogPart ParsePart(std::string_view bytes, std::span<LogRecord> slice, bool first, bool last,
                  std::mt19937& random) {
  LogParser parser(slice, first);
  while (!bytes.empty()) {
    // Pieces are 1 to 64 bytes long; the 1 added keeps the loop advancing, and the minimum keeps
    // the last piece within the bytes left.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1 + random() % 64);
    parser.Feed(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  return parser.FinishPart(last);
}

TEST(LogParts, JoinedGiveWhatOneParseOfTheWholeGives) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    // Each round has a generator of its own, so a seed named in a failure reproduces its log, cuts
    // and pieces without the rounds before it.
    std::mt19937 random(seed);
    const std::string log = RandomLog(random, random() % 60);
    const LogContents whole = ParseLog(log);
    // Cuts at random line starts, the ends included, so that parts may be empty.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < log.size(); ++i) {
      // When the log ends with a line end, the last entry equals log.size(), and a cut there
      // leaves an empty last part.
      if (log[i] == '\n') lineStarts.push_back(i + 1);
    }
    std::vector<std::size_t> cuts{0};
    // None to five inner cuts, hence one to six parts; the same line start drawn twice makes an
    // empty part.
    for (auto c = random() % 6; c > 0; --c)
      cuts.push_back(lineStarts[random() % lineStarts.size()]);
    std::sort(cuts.begin(), cuts.end());
    // Appended after the sort, which is still in order because no line start lies beyond the size.
    cuts.push_back(log.size());

    // Each slice starts where the line ends counted so far leave off: parts with 3, 0 and 2 line
    // ends start at 0, 3 and 3, with a capacity of 5.
    std::vector<std::size_t> slices;
    std::size_t capacity = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      slices.push_back(capacity);
      capacity += LineEnds(std::string_view(log).substr(cuts[k], cuts[k + 1] - cuts[k]));
    }
    // Allocated at full size before any part is parsed, because the parts hold spans into it that
    // a reallocation would invalidate.
    std::vector<LogRecord> storage(capacity);
    std::vector<LogPart> parts;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      // The last part has no next slice to end at, so it runs to the capacity.
      const std::size_t end = k + 2 < cuts.size() ? slices[k + 1] : capacity;
      parts.push_back(ParsePart(std::string_view(log).substr(cuts[k], cuts[k + 1] - cuts[k]),
                                std::span<LogRecord>(storage).subspan(slices[k], end - slices[k]),
                                cuts[k] == 0, k + 2 == cuts.size(), random));
      ASSERT_FALSE(parts.back().spoilt) << "seed " << seed;
    }
    // Skipped lines have line ends too, so a slice can be left partly unfilled; the joined records
    // must nevertheless be contiguous, as the comparison by index below requires.
    const LogContents joined = JoinLogParts(std::move(storage), slices, parts);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(parts.size()) + " parts");
    ASSERT_EQ(joined.records.size(), whole.records.size());
    for (std::size_t i = 0; i < whole.records.size(); ++i) {
      EXPECT_EQ(joined.records[i].utcSeconds, whole.records[i].utcSeconds) << i;
      EXPECT_EQ(joined.records[i].efc, whole.records[i].efc) << i;
      EXPECT_EQ(joined.records[i].ppsSeconds, whole.records[i].ppsSeconds) << i;
    }
    // These three also cover cuts that fall inside a run or between neighbouring skipped lines: a
    // cut alone must neither start a run nor lose a skip.
    EXPECT_EQ(joined.runStarts, whole.runStarts);
    EXPECT_EQ(joined.samplesSkippedBeforeRun, whole.samplesSkippedBeforeRun);
    EXPECT_EQ(joined.skippedLines, whole.skippedLines);
  }
}

TEST(LogParts, APartThatDoesNotFitTheFileAsCountedIsSpoilt) {
  const std::string lines = "201207041530,+1,+1E-9\r\n201207041530,+2,+2E-9\r\n";
  std::vector<LogRecord> storage(2);
  std::mt19937 random(1);
  // More records than its line ends promised: the file grew after they were counted.
  EXPECT_TRUE(ParsePart(lines, std::span<LogRecord>(storage).first(1), true, true, random).spoilt);
  // A part before the last ending inside a line: the file changed under the cuts.
  EXPECT_TRUE(ParsePart(lines + "2012", storage, true, false, random).spoilt);
  // The same bytes as in the check before, but as the last part: there an unfinished line is just
  // one still being written.
  EXPECT_FALSE(ParsePart(lines + "2012", storage, true, true, random).spoilt);
  // A record log is not parsed in parts; its header says so.
  EXPECT_EQ(ParsePart(std::string(kRecordLogHeader) + "\r\n", storage, true, true, random).format,
            LogFormat::kRecordLog);
}

// Every test gets a fresh folder, removed with its contents afterwards even if an assertion
// failed.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "logtools-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer; folder_ copies the
    // resulting path before pattern goes out of scope.
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(LogFile, ReadsWhatParseLogReads) {
  const std::string bytes =
      "UTC,EFC,PPS\r\n201207041530,+1,+1E-9\r\nbad\r\n201207041531,+2,+2E-9\r\n";
  const auto path = folder_ / "z3801.log";
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the read below. Binary mode keeps the CR LF pairs as written.
  std::ofstream(path, std::ios::binary) << bytes;
  const LogContents contents = ReadLogFile(path.string());
  EXPECT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.skippedLines, 1u);
  EXPECT_EQ(contents.runStarts.size(), 2u);
}

TEST_F(LogFile, NamesTheFileAndTheSystemsReason) {
  const std::string missing = (folder_ / "none.log").string();
  // On Linux a directory can be opened for reading and only the read itself fails, so the two
  // cases can fail at different steps.
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": No such file or directory"},
      {folder_.string(), folder_.string() + ": Is a directory"}};
  for (const auto& [path, message] : cases) {
    try {
      ReadLogFile(path);
      // Reached only if nothing was thrown; it records the failure without ending the loop, so the
      // other path is still tried.
      ADD_FAILURE() << path << " was read";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace monitor::logtools
