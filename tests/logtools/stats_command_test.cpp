// quillet-stats as a user runs it: tau0 from the settings file beside the log (rounded as the
// monitors round it) or from --tau0, the table, CSV, phase file and picture, and every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

using testing::Outcome;
using testing::PngSize;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteFile;

// Eight samples at a 2-s poll (5 a minute): 15:30 from its third sample on, then 15:31 with a
// lost 1PPS reply that ran two rotations into one line, then two samples of 15:32.
constexpr const char* kLog =
    "UTC,EFC,PPS\r\n"
    "201207041530,+12345,+1.000E-09\r\n"
    "201207041530,+12345,-2.000E-09\r\n"
    "201207041530,+12345,+3.000E-09\r\n"
    "201207041531,+12345,+0.500E-09\r\n"
    "201207041531,+12345,+1.500E-09\r\n"
    "201207041531,+12345,201207041531,+12346,+1.000E-09\r\n"
    "201207041531,+12346,+4.000E-09\r\n"
    "201207041532,+12346,-1.000E-09\r\n"
    "201207041532,+12346,+2.000E-09\r\n";

Outcome Stats(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return RunProgram("quillet-stats", args, folder.path());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(StatsCommand, TakesTau0FromTheSettingsBesideTheLogRoundedAsTheMonitorsDo) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "shack");
  WriteFile(folder / "shack/z3801.log", kLog);
  // 2.5 rounds half to even: a poll every 2 seconds, a sample every 12.
  WriteFile(folder / "shack/Z3815A.SET", "1\r\n9600\r\n2.5\r\n0\r\n");
  const Outcome outcome = Stats(folder, {"shack/z3801.log"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err,
            "quillet-stats: shack/z3801.log: 8 samples in 2 runs, 1 line skipped; tau0 12 s (6 x "
            "the poll interval of 2 s in shack/Z3815A.SET)\n"
            "quillet-stats: shack/z3801.log: 2 samples missing on the time grid (biggest holes: 2 "
            "after 2012-07-04 15:31 UTC), 0 breaks (more records than the poll allows, UTC going "
            "backwards, times off the grid)\n");
  const auto lines = Lines(outcome.out);
  // Ten slots, the run-on line's two missing in the middle: rows for m = 1 and 2, with 4 and 1
  // ADEV terms.
  ASSERT_EQ(lines.size(), 22u) << outcome.out;
  EXPECT_EQ(lines[5].substr(0, 12), "          12");
  EXPECT_EQ(lines[5].substr(48, 12), "           4");
  EXPECT_EQ(lines[6].substr(0, 12), "          24");
  EXPECT_EQ(lines[6].substr(48, 12), "           1");

  // --tau0 wins, and no settings file is needed for it.
  std::filesystem::remove(folder / "shack/Z3815A.SET");
  const Outcome given = Stats(folder, {"--tau0", "12.0", "--csv", "shack/z3801.log"});
  EXPECT_EQ(given.status, 0) << given.err;
  const auto csv = Lines(given.out);
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0].rfind("tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms,", 0), 0u);
  EXPECT_EQ(csv[1].substr(0, 3), "12,");
  EXPECT_NE(given.err.find("tau0 12 s (--tau0)"), std::string::npos) << given.err;
  // A tau0 the records do not keep is said.
  const Outcome wrong = Stats(folder, {"--tau0", "1.5", "shack/z3801.log"});
  EXPECT_NE(wrong.err.find("the records do not come tau0 = 1.5 s apart; check --tau0"),
            std::string::npos)
      << wrong.err;
}

TEST(StatsCommand, WritesThePhaseFileAndThePicture) {
  ScratchFolder folder;
  WriteFile(folder / "z3801.log", kLog);
  WriteFile(folder / "Z3815A.SET", "1,9600,2,0\r\n");
  const Outcome outcome =
      Stats(folder, {"--phase", "phase.txt", "--plot", "adev.png", "--size", "800x500"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(folder / "phase.txt"),
            "1e-09\n-2e-09\n3e-09\n5e-10\n1.5e-09\nNaN\nNaN\n4e-09\n-1e-09\n2e-09\n");
  EXPECT_EQ(PngSize(ReadFile(folder / "adev.png")), std::make_pair(800u, 500u));
}

TEST(StatsCommand, FailuresNameTheFileAndReason) {
  ScratchFolder folder;
  WriteFile(folder / "two.log",
            "UTC,EFC,PPS\r\n201207041530,+1,+1E-9\r\nbad\r\n201207041531,+1,+2E-9\r\n");
  WriteFile(folder / "gaps.log",
            "201207041530,+1,+1E-9\r\nx\r\n201207041531,+1,+2E-9\r\n201207041531,+1,+2E-9\r\nx\r\n"
            "201207041532,+1,+3E-9\r\n");
  WriteFile(folder / "flat.log",
            "201207041530,+1,+1E-9\r\n201207041530,+1,+1E-9\r\n"
            "201207041531,+1,+1E-9\r\n");
  std::filesystem::create_directory(folder.path() / "bad");
  WriteFile(folder / "bad/z3801.log", kLog);
  WriteFile(folder / "bad/Z3815A.SET", "1\r\n9600\r\n0\r\n0\r\n");
  std::filesystem::create_directory(folder.path() / "none");
  WriteFile(folder / "none/z3801.log", kLog);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--tau0", "6"}, 1, "quillet-stats: z3801.log: No such file or directory\n"},
      {{"--tau0", "6", "two.log"},
       1,
       "quillet-stats: two.log: 2 samples (1 line skipped); at least 3 are needed\n"},
      {{"--tau0", "6", "gaps.log"},
       1,
       "no 3 samples in a row on the time grid, without a missing one or a break between them\n"},
      {{"none/z3801.log"},
       1,
       "quillet-stats: none/Z3815A.SET: No such file or directory; give the sample interval with "
       "--tau0 SECONDS\n"},
      {{"bad/z3801.log"},
       1,
       "quillet-stats: bad/Z3815A.SET: Illegal function call (the poll interval must be 1 to "
       "86400 seconds); give the sample interval with --tau0 SECONDS\n"},
      {{"--tau0", "6", "flat.log", "--plot", "flat.png"},
       1,
       "quillet-stats: flat.png: every deviation is 0, which log axes cannot show\n"},
      {{"--tau0", "0"}, 2, "quillet-stats: --tau0 wants a number of seconds above 0, not '0'\n"},
      {{"--tau0", "6s"}, 2, "quillet-stats: --tau0 wants a number of seconds above 0, not '6s'\n"},
      {{"--tau0"}, 2, "quillet-stats: option '--tau0' needs an argument\n"},
      {{"--plot"}, 2, "quillet-stats: option '--plot' needs an argument\n"},
      {{"--histogram"}, 2, "quillet-stats: unknown option '--histogram'\n"},
      {{"a.log", "b.log"}, 2, "quillet-stats: one log at most, not 2\n"}};
  for (const Case& c : cases) {
    const Outcome outcome = Stats(folder, c.args);
    EXPECT_EQ(outcome.status, c.status) << c.err;
    // A summary line may come before a failure, a pointer to --help after a bad option.
    EXPECT_TRUE(c.status == 2 ? outcome.err.starts_with(c.err) : outcome.err.ends_with(c.err))
        << outcome.err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "flat.png"));
}

TEST(StatsCommand, HelpStatesTheRowRuleAndTheGaps) {
  ScratchFolder folder;
  const Outcome help = Stats(folder, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quillet-stats [LOG]", 0), 0u);
  EXPECT_NE(help.out.find("least 3 m samples"), std::string::npos);
  EXPECT_NE(help.out.find("not an\nexternal counter's measurement"), std::string::npos);
  EXPECT_EQ(Stats(folder, {"-V"}).out.rfind("quillet-stats ", 0), 0u);
}

}  // namespace
}  // namespace monitor::logtools
