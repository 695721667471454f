// The log read in parts on threads against one reading of the whole, on files large enough to be
// cut; and everything that is read whole all the same.
#include "logtools/parallel_log_reader.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <string>

#include "logtools/record_log.h"
#include "logtools/tool_error.h"
#include "tests/logtools/random_log.h"
#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

class ParallelLogReader : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = folder_ / "z3801.log";
    testing::WriteFile(path, bytes);
    return path;
  }

  static void ExpectSame(const LogContents& a, const LogContents& b) {
    EXPECT_EQ(a.format, b.format);
    ASSERT_EQ(a.records.size(), b.records.size());
    for (std::size_t i = 0; i < a.records.size(); ++i) {
      ASSERT_EQ(a.records[i].utcSeconds, b.records[i].utcSeconds) << i;
      ASSERT_EQ(a.records[i].ppsSeconds, b.records[i].ppsSeconds) << i;
      // A record log's EFC is NaN before its first reading.
      ASSERT_TRUE(a.records[i].efc == b.records[i].efc ||
                  (std::isnan(a.records[i].efc) && std::isnan(b.records[i].efc)))
          << i;
    }
    EXPECT_EQ(a.runStarts, b.runStarts);
    EXPECT_EQ(a.samplesSkippedBeforeRun, b.samplesSkippedBeforeRun);
    EXPECT_EQ(a.skippedLines, b.skippedLines);
  }

  testing::ScratchFolder folder_;
};

TEST_F(ParallelLogReader, ReadsWhatOneReadingOfTheWholeReads) {
  std::mt19937 random(7);
  // Some 12 MB: cut in as many parts of 4 MB or more as there are threads, three at most.
  const std::string path = Write(RandomLog(random, 300000));
  const LogContents whole = ReadLogFile(path);
  ASSERT_GT(whole.records.size(), 200000u);
  for (std::size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ExpectSame(ReadLogFileInParallel(path, threads), whole);
  }
}

TEST_F(ParallelLogReader, ReadsALogOfBlankLinesAsWell) {
  // 12 million line ends, too many records for the room they would take if each were one.
  std::string bytes(12 << 20, '\n');
  for (std::size_t at = 1000; at + 30 < bytes.size(); at += 1 << 20)
    bytes.replace(at, 23, "201207041530,+1,+1E-9\r\n");
  const std::string path = Write(bytes);
  const LogContents whole = ReadLogFile(path);
  ASSERT_EQ(whole.records.size(), 12u);
  ExpectSame(ReadLogFileInParallel(path, 3), whole);
}

TEST_F(ParallelLogReader, ALastLineStillBeingWrittenAcrossTheCutsIsSkippedOnce) {
  std::mt19937 random(9);
  std::string bytes = RandomLog(random, 150000);
  bytes += "201207041530,+1," + std::string(7 << 20, '7');
  const std::string path = Write(bytes);
  const LogContents whole = ReadLogFile(path);
  ExpectSame(ReadLogFileInParallel(path, 3), whole);
}

TEST_F(ParallelLogReader, ReadsWholeWhatCannotBeCut) {
  std::mt19937 random(8);
  const std::string small = RandomLog(random, 200);
  std::string recordLog = std::string(kRecordLogHeader) + "\r\n";
  for (int i = 0; i < 200000; ++i)
    recordLog += "2012-07-04T15:30:0" + std::to_string(i % 10) +
                 ".250Z,:PTIM:TINT?,\"-1.2E-09\",-1.2e-09,1\r\n";
  for (const std::string& bytes : {small, recordLog}) {
    const std::string path = Write(bytes);
    const LogContents whole = ReadLogFile(path);
    ASSERT_FALSE(whole.records.empty());
    ExpectSame(ReadLogFileInParallel(path, 4), whole);
  }
  const std::string missing = folder_ / "none.log";
  try {
    ReadLogFileInParallel(missing, 4);
    ADD_FAILURE() << "read";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.what(), missing + ": No such file or directory");
  }
}

}  // namespace
}  // namespace monitor::logtools
