// The record log: its line form (times, quoting, the value as stored, the step) and its file
// (a header per run and per new file, a rotation followed, a failure told once and retried).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "quillet/record_log.h"
#include "tests/link/scratch_directory.h"

namespace monitor {
namespace {

using Clock = std::chrono::system_clock;

// 2026-12-21T17:40:03 UTC plus the given milliseconds.
Clock::time_point At(int milliseconds) {
  return Clock::time_point(std::chrono::seconds(1797874803)) +
         std::chrono::milliseconds(milliseconds);
}

// Reads in binary so that CR LF is compared byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RecordLine, EachStepInItsForm) {
  struct Case {
    const char* legend;
    int milliseconds;
    QuilletReading reading;
    std::string expected;
  };
  // Milliseconds are padded to three digits, 9 giving ".009". 0.1f widened to a double is about
  // 0.10000000149, so the single-precision flag is what brings "0.1" back. Step 4 writes its
  // quoted time code where the others write the number, and its 0 never shows.
  const Case cases[] = {
      {"1PPS: the double's shortest form",
       123,
       {1, ":PTIM:TINT?", "-1.234E-08", -1.234e-08, false, {}},
       "2026-12-21T17:40:03.123Z,:PTIM:TINT?,\"-1.234E-08\",-1.234e-08,1\r\n"},
      {"EFC, at a whole second",
       0,
       {0, ":DIAG:ROSC:EFC:ABS?", "+6104", 6104, false, {}},
       "2026-12-21T17:40:03.000Z,:DIAG:ROSC:EFC:ABS?,\"+6104\",6104,0\r\n"},
      {"a float reading in the float's shortest form, not the double's",
       9,
       {2, ":PTIM:GPS:SAT:TRAC:COUN?", "+0.1", static_cast<double>(0.1f), true, {}},
       "2026-12-21T17:40:03.009Z,:PTIM:GPS:SAT:TRAC:COUN?,\"+0.1\",0.1,2\r\n"},
      {"the time code's text, quoted",
       999,
       {4, ":PTIM:TCOD?", "T2202612211740033000039", 0, false, "202612211740"},
       "2026-12-21T17:40:03.999Z,:PTIM:TCOD?,\"T2202612211740033000039\",\"202612211740\",4\r\n"},
      {"a quote in the reply is doubled; commas stay inside the quotes",
       1,
       {5, ":PTIM:GPS:SAT:VIS:PRED:COUN?", "1\"2,3", 3, true, {}},
       "2026-12-21T17:40:03.001Z,:PTIM:GPS:SAT:VIS:PRED:COUN?,\"1\"\"2,3\",3,5\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordLine(At(c.milliseconds), c.reading), c.expected) << c.legend;
  }
}

class RecordFileTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory scratch;
  std::vector<std::string> failures;
  // Captures the fixture, which outlives the RecordFile objects local to each test body.
  RecordFile::FailureNotice notice = [this](const std::string& r) { failures.push_back(r); };
  const std::string header = "UTC,QUERY,REPLY,VALUE,STEP\r\n";
};

TEST_F(RecordFileTest, HeaderOnANewFileAndAgainAtEachRunAppended) {
  for (const char* line : {"a\r\n", "b\r\n"}) {
    // Each pass is one run: the object is destroyed at the end of the body, which must release the
    // lock, or the second pass could not open the same name.
    RecordFile file("records.csv", notice);
    file.Open();
    file.Write(line);
  }
  EXPECT_EQ(FileText("records.csv"), header + "a\r\n" + header + "b\r\n");
  // A file that is there but empty gets one header, not two.
  std::ofstream("empty.csv").close();
  RecordFile file("empty.csv", notice);
  file.Open();
  EXPECT_EQ(FileText("empty.csv"), header);
  EXPECT_TRUE(failures.empty());
}

TEST_F(RecordFileTest, FollowsARotationWithANewFileAndItsHeader) {
  RecordFile file("records.csv", notice);
  file.Open();
  file.Write("1\r\n");
  // The name is now free, so the next Write has to notice that its open file is no longer the one
  // under that name, and start a new one with a header.
  std::filesystem::rename("records.csv", "records.csv.1");
  file.Write("2\r\n");
  // Copied and cut in place: the same file, written on at its end.
  std::filesystem::copy_file("records.csv", "records.csv.2");
  std::filesystem::resize_file("records.csv", 0);
  // The write must land at the file's current end, now 0. A writer keeping its old offset of 31
  // (28 header bytes and 3 for the line) would leave zero bytes in front. No header comes, since
  // the file is not a new one.
  file.Write("3\r\n");
  EXPECT_EQ(FileText("records.csv.1"), header + "1\r\n");
  EXPECT_EQ(FileText("records.csv.2"), header + "2\r\n");
  EXPECT_EQ(FileText("records.csv"), "3\r\n");
  EXPECT_TRUE(failures.empty());
}

// The detail of a failure at the start, which ends the program before it polls.
std::string OpenFailure(RecordFile&& file) {
  try {
    file.Open();
  } catch (const FatalError& failure) {
    return std::string(failure.Message()) + ": " + failure.Detail();
  }
  // An open that succeeds gives an empty string, which matches none of the expected messages.
  return "";
}

TEST_F(RecordFileTest, AtTheStartAFailureEndsTheProgramNamingTheFile) {
  EXPECT_EQ(OpenFailure(RecordFile("missing/records.csv", notice)),
            "Path/File access error: --records missing/records.csv: No such file or directory");
  // On Linux /dev/full opens normally and refuses every write, so this failure shows that Open
  // itself writes the header out instead of leaving it for the first line.
  EXPECT_EQ(OpenFailure(RecordFile("/dev/full", notice)),
            "Disk full: --records /dev/full: No space left on device");
  // This object stays alive to hold the lock. Both opens are in one process, so the lock must
  // belong to the open file: a classic fcntl lock, owned by the process, would let the second one
  // through.
  RecordFile first("records.csv", notice);
  first.Open();
  EXPECT_EQ(OpenFailure(RecordFile("records.csv", notice)),
            "Permission denied: --records records.csv: locked by another program");
}

TEST_F(RecordFileTest, LaterFailuresAreToldOnceAndTheNextLineTriesAgain) {
  RecordFile file("records.csv", notice);
  file.Open();
  std::filesystem::remove("records.csv");
  std::filesystem::create_directory("records.csv");  // the name can no longer be opened
  file.Write("1\r\n");
  file.Write("2\r\n");
  ASSERT_EQ(failures, std::vector<std::string>{"records.csv: Is a directory"});
  std::filesystem::remove("records.csv");
  file.Write("3\r\n");
  EXPECT_EQ(FileText("records.csv"), header + "3\r\n");
  std::filesystem::remove("records.csv");
  std::filesystem::create_directory("records.csv");
  file.Write("4\r\n");
  EXPECT_EQ(failures.size(), 2u) << "a new failure after a success is told again";
}

}  // namespace
}  // namespace monitor
